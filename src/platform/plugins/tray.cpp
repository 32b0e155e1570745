// The page's tray group over libayatana-appindicator3 (or libappindicator3), loaded when the
// first tray icon is made so that the program starts on desktops without it. The indicator
// exports its menu over D-Bus; without a tray host it is made all the same and nothing shows.
#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "context/context.hpp"
#include "platform/plugins/image.hpp"
#include "platform/plugins/menu.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/plugins/support.hpp"

namespace platform::plugins {
namespace {

// The few entry points of the indicator library this group uses.
struct IndicatorLibrary {
    using New = GObject* (*)(const gchar* id, const gchar* icon_name, int category);
    using SetStatus = void (*)(GObject*, int status);
    using SetMenu = void (*)(GObject*, GtkMenu*);
    using SetIconFull = void (*)(GObject*, const gchar* icon_name, const gchar* description);
    using SetThemePath = void (*)(GObject*, const gchar* path);
    using SetLabel = void (*)(GObject*, const gchar* label, const gchar* guide);
    using SetTitle = void (*)(GObject*, const gchar* title);

    // Each slot is filled once, by indicator_library through dlsym. A library is handed out only
    // when all seven resolved, so Tray calls them without checking for null.
    New create = nullptr;
    SetStatus set_status = nullptr;
    SetMenu set_menu = nullptr;
    SetIconFull set_icon_full = nullptr;
    SetThemePath set_icon_theme_path = nullptr;
    SetLabel set_label = nullptr;
    SetTitle set_title = nullptr;

    // Integer values passed where the library takes its enums. The constructor and
    // set_visible(true) use active; the destructor and set_visible(false) use passive.
    static constexpr int kCategoryApplicationStatus = 0;
    static constexpr int kStatusPassive = 0;
    static constexpr int kStatusActive = 1;
};

// Loads the library and looks up its entry points at most once per run, whichever thread calls
// first; call_once makes later callers wait for that result. A failure is kept, so every later
// "new" gets the same refusal without another try. The Ayatana name is tried before the older one.
vantorell::Result<const IndicatorLibrary*> indicator_library() {
    static std::once_flag once;
    static IndicatorLibrary library;
    static std::string failure;
    std::call_once(once, [] {
        void* handle = nullptr;
        // RTLD_NOW resolves the library's undefined symbols inside dlopen, so a missing dependency
        // fails here and not on a later call; RTLD_LOCAL keeps its symbols out of the global
        // namespace.
        for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"})
            if ((handle = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
        if (!handle) {
            failure = "Failed to load the tray icon library (libayatana-appindicator3 or libappindicator3): ";
            // dlerror holds the message of the last failed dlopen, the second name's, and may be
            // null.
            const char* error = dlerror();
            failure += error ? error : "not found";
            return;
        }
        // The slot's own function-pointer type, deduced from the slot, is the cast target, so each
        // lookup names only the symbol.
        auto find = [&](auto& slot, const char* symbol) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, symbol));
            return slot != nullptr;
        };
        // && stops at the first missing symbol. Slots before it stay filled, but failure is set,
        // so the library is never returned.
        bool complete =
            find(library.create, "app_indicator_new") && find(library.set_status, "app_indicator_set_status") &&
            find(library.set_menu, "app_indicator_set_menu") &&
            find(library.set_icon_full, "app_indicator_set_icon_full") &&
            find(library.set_icon_theme_path, "app_indicator_set_icon_theme_path") &&
            find(library.set_label, "app_indicator_set_label") && find(library.set_title, "app_indicator_set_title");
        if (!complete) failure = "The tray icon library lacks an entry point this program needs.";
        // The library stays loaded for the rest of the run: indicators may outlive any one call.
    });
    if (!failure.empty()) return std::unexpected(failure);
    return &library;
}

// One indicator, the directory of its icon files and the menu it shows. TrayPlugin makes it and
// keeps it in the host's resource table; the destructor hides the indicator and deletes the files.
class Tray {
public:
    // `dir` holds this tray's icon files; it is emptied first, so a run never adds to what
    // the last one left.
    Tray(const IndicatorLibrary& lib, std::string id, const std::string& indicator_id, std::string dir)
        : lib_(lib), id_(std::move(id)), dir_(std::move(dir)) {
        // remove_all with an error_code does not throw; a directory that is not there is not an
        // error.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        // 0700 keeps the icon files to the user. If the directory cannot be made, dir_ is cleared:
        // the tray still works, but set_icon refuses.
        if (g_mkdir_with_parents(dir_.c_str(), 0700) != 0) dir_.clear();
        // Made with an empty icon name; set_icon gives the real one.
        indicator_ = lib_.create(indicator_id.c_str(), "", IndicatorLibrary::kCategoryApplicationStatus);
        // Icon names given later are looked up in this directory.
        if (!dir_.empty()) lib_.set_icon_theme_path(indicator_, dir_.c_str());
        lib_.set_status(indicator_, IndicatorLibrary::kStatusActive);
    }
    // Set passive before the last reference is dropped, then the icon files are removed.
    ~Tray() {
        lib_.set_status(indicator_, IndicatorLibrary::kStatusPassive);
        g_object_unref(indicator_);
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    const std::string& id() const { return id_; }

    // Writes the image as a PNG in dir_, names it to the indicator without its extension, then
    // deletes the previous file. First call: icon-1.png is written and "icon-1" named. Second
    // call: icon-2.png is written and named, then icon-1.png is removed.
    vantorell::Result<void> set_icon(const Image& image) {
        if (dir_.empty()) return std::unexpected("Failed to set the tray icon: no directory for its file.");
        // A new file name each time: the tray host caches icons by name.
        std::string name = "icon-" + std::to_string(++icon_serial_);
        std::string file = dir_ + "/" + name + ".png";
        GdkPixbuf* pixbuf = image.to_pixbuf();
        // The serial has already moved on, so a failure leaves a gap in the names; later names are
        // still new.
        if (!pixbuf) return std::unexpected("Failed to set the tray icon: the image is empty.");
        GError* error = nullptr;
        bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
        // The pixbuf is released whether or not the save worked.
        g_object_unref(pixbuf);
        if (!saved) {
            std::string text = std::string("Failed to set the tray icon: ") + (error ? error->message : "not saved");
            if (error) g_error_free(error);
            return std::unexpected(text);
        }
        lib_.set_icon_full(indicator_, name.c_str(), "");
        // The old file goes only once the indicator names the new one.
        if (!last_icon_.empty()) g_remove(last_icon_.c_str());
        last_icon_ = file;
        return {};
    }

    // menu_ keeps the Menu alive because the indicator holds its GtkMenu. A null menu is never
    // passed to the library.
    void set_menu(std::shared_ptr<Menu> menu) {
        menu_ = std::move(menu);
        if (menu_) lib_.set_menu(indicator_, menu_->gtk_menu());
    }
    void set_title(const std::string& title) {
        // On these desktops the title shows as the indicator's label.
        lib_.set_label(indicator_, title.c_str(), "");
        lib_.set_title(indicator_, title.c_str());
    }
    void set_visible(bool visible) {
        lib_.set_status(indicator_, visible ? IndicatorLibrary::kStatusActive : IndicatorLibrary::kStatusPassive);
    }

private:
    // Refers to the static inside indicator_library, which lasts for the whole run.
    const IndicatorLibrary& lib_;
    std::string id_;
    std::string dir_;
    std::string last_icon_;
    // Only grows, so each icon file gets a name not used before.
    unsigned icon_serial_ = 0;
    GObject* indicator_ = nullptr;
    std::shared_ptr<Menu> menu_;  // the indicator shows it; it lives as long as the tray does
};

// The page's "tray" calls. Trays live in the host's resource table under their rid; by_id_ maps
// the page's own ids to those rids.
class TrayPlugin final : public Plugin {
public:
    std::string_view group() const override { return "tray"; }

    void handle(const std::string& operation, const Json& args, CallContext& call, Responder responder) override {
        auto& resources = call.host.resources();
        if (operation == "new") {
            // The library is loaded only here. Every other operation needs an existing tray, so
            // the library is already loaded.
            auto library = indicator_library();
            if (!library) {
                responder.reject(library.error());
                return;
            }
            std::shared_ptr<Image> icon;
            std::shared_ptr<Menu> menu;
            // Icon and menu are optional. If given, each must name a resource of the right type;
            // otherwise the call is refused before any tray is made.
            if (auto rid = rid_arg(args, "icon")) {
                if (!(icon = resources.get<Image>(*rid)))
                    return responder.reject(missing_arg("tray", operation, "icon", "an image"));
            }
            if (auto rid = rid_arg(args, "menu")) {
                if (!(menu = resources.get<Menu>(*rid)))
                    return responder.reject(missing_arg("tray", operation, "menu", "a menu"));
            }
            std::string id = text_arg(args, "id").value_or("");
            // A default id from the counter: tray-1, tray-2, and so on.
            if (id.empty()) id = "tray-" + std::to_string(++serial_);
            // The indicator's own id becomes a D-Bus object path part: letters, digits and '_' only.
            std::string indicator_id = call.host.context().identifier + "_" + id;
            for (char& c : indicator_id)
                if (!g_ascii_isalnum(c)) c = '_';
            // Icon files live in the user's private runtime directory, one folder per tray.
            std::string dir = std::string(g_get_user_runtime_dir()) + "/" + call.host.context().identifier +
                              "/tray-icons/" + indicator_id;
            // If set_icon fails just below, this shared_ptr is the only owner. The tray is
            // destroyed on return, hiding the indicator and removing its directory, and it never
            // enters the resource table or by_id_.
            auto tray = std::make_shared<Tray>(**library, id, indicator_id, dir);
            if (icon)
                if (auto done = tray->set_icon(*icon); !done) return responder.reject(done.error());
            if (menu) tray->set_menu(menu);
            if (auto title = text_arg(args, "title")) tray->set_title(*title);
            auto rid = resources.add(tray);
            // A duplicate id is moved to the new tray; the older tray stays reachable by its rid.
            by_id_[id] = rid;
            responder.resolve(Json{{"rid", rid}, {"id", id}});
            return;
        }
        if (operation == "get_by_id" || operation == "remove_by_id") {
            auto id = text_arg(args, "id");
            if (!id) return responder.reject(missing_arg("tray", operation, "id", "a tray id"));
            auto it = by_id_.find(*id);
            // The map can hold an id whose tray was closed by rid. Checking the table makes that
            // id count as unknown.
            bool known = it != by_id_.end() && resources.get<Tray>(it->second);
            if (operation == "get_by_id") {
                responder.resolve(known ? Json(it->second) : Json(nullptr));
            } else {
                if (known) resources.close(it->second);
                // The entry is erased even when stale, so remove_by_id also clears ids left
                // behind.
                if (it != by_id_.end()) by_id_.erase(it);
                responder.resolve(known);
            }
            return;
        }

        // Every remaining operation acts on an existing tray named by "rid".
        auto rid = rid_arg(args, "rid");
        auto tray = rid ? resources.get<Tray>(*rid) : nullptr;
        if (!tray) return responder.reject(missing_arg("tray", operation, "rid", "a tray icon"));
        if (operation == "set_icon") {
            auto icon_rid = rid_arg(args, "icon");
            auto icon = icon_rid ? resources.get<Image>(*icon_rid) : nullptr;
            if (!icon) return responder.reject(missing_arg("tray", operation, "icon", "an image"));
            if (auto done = tray->set_icon(*icon); !done) return responder.reject(done.error());
            responder.resolve(nullptr);
        } else if (operation == "set_menu") {
            auto menu_rid = rid_arg(args, "menu");
            auto menu = menu_rid ? resources.get<Menu>(*menu_rid) : nullptr;
            if (!menu) return responder.reject(missing_arg("tray", operation, "menu", "a menu"));
            tray->set_menu(menu);
            responder.resolve(nullptr);
        } else if (operation == "set_title") {
            // A missing title sets an empty one.
            tray->set_title(text_arg(args, "title").value_or(""));
            responder.resolve(nullptr);
        } else if (operation == "set_visible") {
            auto visible = bool_arg(args, "visible");
            if (!visible) return responder.reject(missing_arg("tray", operation, "visible", "a boolean"));
            tray->set_visible(*visible);
            responder.resolve(nullptr);
        } else if (operation == "set_show_menu_on_left_click" || operation == "set_icon_as_template") {
            // The indicator always opens its menu on a left click, and has no template images.
            responder.resolve(nullptr);
        } else {
            // set_tooltip: indicators have none. set_temp_dir_path: the icon files stay in the
            // program's own private directory rather than one the page names.
            responder.reject(not_supported("tray", operation));
        }
    }

private:
    // Advances only for trays made without a page-given id.
    unsigned serial_ = 0;
    std::map<std::string, ResourceTable::Rid> by_id_;
};

}  // namespace

// A fresh group with no trays and an empty id map.
std::unique_ptr<Plugin> make_tray_plugin() { return std::make_unique<TrayPlugin>(); }

}  // namespace platform::plugins
