// The build-time application context: identity, window, icon, scripts, asset table and the page
// access check.
#include "context/context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// What a served file is, read from its bytes where they tell it, else from how the pages use it:
// "" when neither tells (a file that no page uses and that is text).
struct Kinds {
    std::map<std::string, std::string> by_path;

    static std::string from_bytes(const std::string& bytes) {
        auto starts = [&](std::string_view head) { return bytes.starts_with(head); };
        if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
        if (starts("wOF2")) return "font/woff2";
        if (starts("wOFF")) return "font/woff";
        if (starts(std::string_view("\0\1\0\0", 4)) || starts("OTTO")) return "font/ttf";
        if (bytes.size() > 36 && bytes.compare(34, 2, "LP") == 0) return "application/vnd.ms-fontobject";
        std::string head = bytes.substr(0, 1024);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        if (head.find("<!doctype html") != std::string::npos) return "text/html";
        if (head.find("<svg") != std::string::npos) return "image/svg+xml";
        return "";
    }

    // Scripts and style sheets as the pages load them, and the modules those scripts import.
    void follow_pages() {
        const std::regex script(R"re(<script\b[^>]*\bsrc="([^"]+)")re");
        const std::regex style(R"re(<link\b[^>]*\brel="stylesheet"[^>]*\bhref="([^"]+)")re");
        const std::regex import(R"re((?:\bfrom\s*|\bimport\s*\(?\s*)["'](\.{1,2}/[^"']+)["'])re");
        std::vector<std::string> modules;
        for (const auto& [path, kind] : by_path) {
            if (kind != "text/html") continue;
            const std::string page = *context::find_asset(path);
            for (std::sregex_iterator it(page.begin(), page.end(), script), end; it != end; ++it)
                modules.push_back((*it)[1]);
            for (std::sregex_iterator it(page.begin(), page.end(), style), end; it != end; ++it)
                by_path[(*it)[1]] = "text/css";
        }
        while (!modules.empty()) {
            const std::string path = modules.back();
            modules.pop_back();
            if (by_path[path] == "text/javascript") continue;
            by_path[path] = "text/javascript";
            auto text = context::find_asset(path);
            if (!text || path.find(".min.") != std::string::npos) continue;  // a library's own code imports nothing
            const auto folder = std::filesystem::path(path).parent_path();
            for (std::sregex_iterator it(text->begin(), text->end(), import), end; it != end; ++it)
                modules.push_back((folder / std::string((*it)[1])).lexically_normal().generic_string());
        }
    }
};

// Each file is served with the content type its kind needs (a module script must come as
// JavaScript, a style sheet as CSS), the kind read from the file and from the pages, not from
// its name.
TEST(Assets, ContentTypesFitWhatTheFilesAre) {
    Kinds kinds;
    for (auto path : context::asset_paths()) {
        auto bytes = context::find_asset(path);
        ASSERT_TRUE(bytes.has_value()) << path;
        kinds.by_path[std::string(path)] = Kinds::from_bytes(*bytes);
    }
    kinds.follow_pages();
    // A source map is JSON, which its first bytes do not tell.
    for (auto& [path, kind] : kinds.by_path)
        if (kind.empty() && path.ends_with(".map") && nlohmann::json::accept(*context::find_asset(path)))
            kind = "application/json";

    std::size_t known = 0;
    for (const auto& [path, kind] : kinds.by_path) {
        ASSERT_TRUE(context::find_asset(path).has_value()) << "a page loads " << path << ", which is not served";
        if (kind.empty()) continue;
        ++known;
        const std::string type(context::content_type_for(path));
        EXPECT_EQ(type.substr(0, type.find(';')), kind) << path;
        if (kind.starts_with("text/")) {
            EXPECT_TRUE(type.ends_with("; charset=utf-8")) << path;
        }
    }
    // Everything but the files no page uses: the two pages, their scripts, style sheets and fonts.
    EXPECT_GE(known, 43u);
    EXPECT_EQ(context::content_type_for("/unknown.bin"), "application/octet-stream");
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
