// ESLint over the page code (web/), the platform object's page scripts (src/platform/scripts/)
// and the page module tests (tests/page/): only rules that catch real faults, a name that is not
// defined, a variable that is never used, == / != with their type conversions, and a JavaScript
// built-in that Debian 12's Node.js (18.20) lacks. Style is left alone.
import globals from "globals";
import esX from "eslint-plugin-es-x";

// The page tests run on Node.js 18 (V8 10.2): all of ES2022 and, of ES2023, only findLast /
// findLastIndex and the hashbang line. Everything newer is refused: the change-array-by-copy
// methods, isWellFormed / toWellFormed, Object.groupBy / Map.groupBy, Promise.withResolvers,
// Array.fromAsync, the Set methods, the RegExp v flag, iterator helpers, Intl additions, ...
const newerThanNode18 = {
  ...esX.configs["flat/no-new-in-es2023"].rules,
  ...esX.configs["flat/no-new-in-es2023-intl-api"].rules,
  ...esX.configs["flat/no-new-in-es2024"].rules,
  ...esX.configs["flat/no-new-in-es2024-intl-api"].rules,
  ...esX.configs["flat/no-new-in-esnext"].rules,
  ...esX.configs["flat/no-new-in-esnext-intl-api"].rules,
};
delete newerThanNode18["es-x/no-array-prototype-findlast-findlastindex"];
delete newerThanNode18["es-x/no-hashbang"];
// A prototype method is refused whatever the type of the object it is called on (the plugin
// cannot tell that `row.values` is an array), except the iterator helpers, which share their
// names (map, filter, find, ...) with the array methods every page uses.
for (const name of Object.keys(newerThanNode18)) {
  if (name.includes("-prototype-") && !name.startsWith("es-x/no-iterator-prototype-")) {
    newerThanNode18[name] = ["error", { aggressive: true }];
  }
}

const rules = {
  "no-undef": "error",
  // A parameter or caught error named with a leading "_" is one the code means not to use.
  "no-unused-vars": ["error", { argsIgnorePattern: "^_", caughtErrorsIgnorePattern: "^_" }],
  eqeqeq: "error",
  ...newerThanNode18,
};

export default [
  {
    files: ["web/**/*.js"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      globals: { ...globals.browser },
    },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    plugins: { "es-x": esX },
    rules,
  },
  {
    // The platform object's page side: plain scripts that the program runs in every page of its
    // own before the page's scripts, so they see the page's globals and no module scope.
    files: ["src/platform/scripts/**/*.js"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "script",
      globals: { ...globals.browser },
    },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    plugins: { "es-x": esX },
    rules,
  },
  {
    files: ["tests/page/**/*.js", "tests/page/**/*.mjs"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      // The DOM library installs its window, document and element classes as globals.
      globals: { ...globals.node, ...globals.browser },
    },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    plugins: { "es-x": esX },
    rules,
  },
];
