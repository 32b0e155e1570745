// ESLint over the page code (web/), the platform object's page scripts (src/platform/scripts/)
// and the page module tests (tests/page/): only rules that catch
// real faults, a name that is not defined, a variable that is never used, and == / != with
// their type conversions. Style is left alone.
import globals from "globals";

const rules = {
  "no-undef": "error",
  // A parameter or caught error named with a leading "_" is one the code means not to use.
  "no-unused-vars": ["error", { argsIgnorePattern: "^_", caughtErrorsIgnorePattern: "^_" }],
  eqeqeq: "error",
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
    rules,
  },
];
