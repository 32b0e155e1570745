// The build-time application context: identity, window, icon, scripts, asset table and the page
// access check.
#include "context/context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/access.hpp"
#include "platform/plugin.hpp"

namespace {

const std::filesystem::path kSource = VANTORELL_SOURCE_DIR;
// The list the build made the asset table from.
const std::filesystem::path kAssetList = VANTORELL_ASSET_LIST;

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Context, IdentityWindowAndIcon) {
    auto made = context::make_context();
    ASSERT_TRUE(made.has_value()) << made.error();
    const auto& ctx = *made;
    EXPECT_EQ(ctx.product_name, "vantorell");
    EXPECT_EQ(ctx.version_text, "1.2.0");
    EXPECT_EQ(ctx.version.major * 10000 + ctx.version.minor * 100 + ctx.version.patch, 10200);
    EXPECT_EQ(ctx.identifier, "example.vantorell.vantorell");
    ASSERT_EQ(ctx.windows.size(), 1u);
    const auto& w = ctx.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "vantorell");
    EXPECT_EQ(w.width, 1024);
    EXPECT_EQ(w.height, 900);
    EXPECT_TRUE(w.resizable && w.decorated && w.visible && w.focused);

    EXPECT_EQ(ctx.default_window_icon.size(), 4096u);
    for (std::size_t i = 3; i < ctx.default_window_icon.size(); i += 4)
        ASSERT_EQ(ctx.default_window_icon[i], 0xff) << "pixel " << i / 4 << " is not opaque";
}

TEST(Context, InjectsCoreThenTheFiveGuardedGroupScripts) {
    auto ctx = context::make_context();
    ASSERT_TRUE(ctx.has_value());
    ASSERT_EQ(ctx->injected_scripts.size(), 6u);
    EXPECT_NE(ctx->injected_scripts[0].find("window.platform = { core }"), std::string_view::npos);
    // Each group script in its place: it is the one that adds that group.
    const char* groups[] = {"clipboard", "dialog", "fs", "process", "sql"};
    for (std::size_t i = 1; i < 6; ++i) {
        std::string_view script = ctx->injected_scripts[i];
        EXPECT_TRUE(script.starts_with("if (typeof window.platform === 'object' && window.platform !== null) {"))
            << "group script " << i;
        EXPECT_NE(script.find(std::string("core.call('") + groups[i - 1] + "'"), std::string_view::npos)
            << "script " << i << " should add the " << groups[i - 1] << " group";
    }
}

TEST(Context, VersionParsing) {
    struct Case {
        const char* text;
        bool ok;
    };
    for (auto [text, ok] : {Case{"1.2.0", true}, Case{"10.20.30", true}, Case{"1.2", false}, Case{"1.2.0.4", false},
                            Case{"1..0", false}, Case{"a.b.c", false}, Case{"", false}, Case{"1.2.-3", false}})
        EXPECT_EQ(context::parse_version(text).has_value(), ok) << text;
}

// Every entry of the asset list is served as exactly the bytes of its source file.
TEST(Assets, EveryListedFileRoundTripsByteForByte) {
    std::ifstream list(kAssetList);
    ASSERT_TRUE(list) << "asset list";
    std::string line;
    std::size_t listed = 0;
    while (std::getline(list, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string served, source;
        if (!(fields >> served >> source)) continue;
        ++listed;
        auto bytes = context::find_asset(served);
        ASSERT_TRUE(bytes.has_value()) << served;
        EXPECT_TRUE(*bytes == read(kSource / source)) << served << " differs from " << source;
    }
    EXPECT_EQ(context::asset_paths().size(), listed);
}

// Nobody lists the page's own files: each file under web/ is served under its path below web/,
// and the rest of the table is the open-source files.
TEST(Assets, EveryFileUnderWebIsServedUnderItsOwnPath) {
    std::size_t own = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSource / "web")) {
        if (!entry.is_regular_file()) continue;
        const auto relative = std::filesystem::relative(entry.path(), kSource / "web").generic_string();
        if (relative.starts_with('.') || relative.find("/.") != std::string::npos) continue;
        ++own;
        auto bytes = context::find_asset("/" + relative);
        ASSERT_TRUE(bytes.has_value()) << "web/" << relative << " is not served as /" << relative;
        EXPECT_TRUE(*bytes == read(entry.path())) << relative;
    }
    EXPECT_GT(own, 20u);
    // The rest: one entry for each line of the hand-kept list of open-source files.
    std::ifstream list(kSource / "cmake" / "open-source-assets.txt");
    ASSERT_TRUE(list) << "open-source list";
    std::size_t open_source = 0;
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string served;
        if (fields >> served) ++open_source;
    }
    EXPECT_GT(open_source, 0u);
    EXPECT_EQ(context::asset_paths().size(), own + open_source);
}

TEST(Assets, LookupIsByExactPathOnly) {
    ASSERT_TRUE(context::find_asset("/index.html").has_value());
    for (const char* path : {"index.html", "/index.html/", "/INDEX.html", "/index.htm", "//index.html", "/./index.html",
                             "/../web/index.html", "/", "", "/etc/passwd", "/web/index.html"})
        EXPECT_FALSE(context::find_asset(path).has_value()) << path;
}

TEST(Assets, ContentTypeFollowsTheExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    for (auto [path, type] :
         {Case{"/index.html", "text/html; charset=utf-8"},
          Case{"/js/components/view.js", "text/javascript; charset=utf-8"},
          Case{"/css/application.css", "text/css; charset=utf-8"}, Case{"/webfonts/fa-solid-900.woff2", "font/woff2"},
          Case{"/webfonts/fa-solid-900.woff", "font/woff"}, Case{"/webfonts/fa-solid-900.ttf", "font/ttf"},
          Case{"/webfonts/fa-solid-900.eot", "application/vnd.ms-fontobject"},
          Case{"/images/logo.svg", "image/svg+xml"}, Case{"/css/bulma.css.map", "application/json"},
          Case{"/unknown.bin", "application/octet-stream"}})
        EXPECT_EQ(context::content_type_for(path), type) << path;
}

TEST(PageAccess, TableGrantsOnlyTheListedOperations) {
    using platform::page_call_allowed;
    struct Case {
        const char* group;
        const char* operation;
        const char* label;
        bool own_scheme;
        bool allowed;
    };
    const Case cases[] = {
        {"clipboard", "write_text", "main", true, true},
        {"clipboard", "read_text", "main", true, false},
        {"window", "show", "main", true, true},
        {"window", "close", "main", true, true},
        {"window", "hide", "main", true, false},
        {"window", "set_title", "main", true, false},
        {"fs", "read_text_file", "main", true, true},
        {"fs", "write_file", "main", true, false},
        {"fs", "remove", "main", true, false},
        {"fs", "rename", "main", true, false},
        {"sql", "load", "main", true, true},
        {"resources", "close", "main", true, true},
        {"process", "exit", "main", true, true},
        {"Clipboard", "write_text", "main", true, false},
        {"clipboard", "write_text ", "main", true, false},
        {"", "", "main", true, false},
        // Any other window label, and any page from elsewhere, is refused for everything.
        {"clipboard", "write_text", "Main", true, false},
        {"clipboard", "write_text", "main ", true, false},
        {"window", "show", "second", true, false},
        {"clipboard", "write_text", "main", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page_call_allowed(c.group, c.operation, c.label, c.own_scheme), c.allowed)
            << c.group << "." << c.operation << " label=" << c.label << " own=" << c.own_scheme;

    // Every table entry is granted to "main" on the own scheme and to nothing else.
    for (const auto& entry : platform::kPageAccessTable) {
        EXPECT_TRUE(page_call_allowed(entry.group, entry.operation, "main", true)) << entry.operation;
        EXPECT_FALSE(page_call_allowed(entry.group, entry.operation, "other", true)) << entry.operation;
        EXPECT_FALSE(page_call_allowed(entry.group, entry.operation, "main", false)) << entry.operation;
    }
    EXPECT_EQ(platform::refusal_text("clipboard", "read_text"), "Not allowed: clipboard.read_text");
}

TEST(Resources, IdsAreTypedAndReleasedOnce) {
    platform::ResourceTable table;
    auto first = table.add(std::make_shared<std::string>("menu"));
    auto second = table.add(std::make_shared<int>(7));
    EXPECT_NE(first, second);
    EXPECT_EQ(*table.get<std::string>(first), "menu");
    EXPECT_EQ(table.get<int>(first), nullptr) << "another type under the same id";
    EXPECT_EQ(*table.get<int>(second), 7);
    EXPECT_TRUE(table.close(first));
    EXPECT_FALSE(table.close(first));
    EXPECT_EQ(table.get<std::string>(first), nullptr);
    EXPECT_GT(table.add(std::make_shared<int>(1)), second) << "ids are not reused";
}

}  // namespace
