// The page's menu group: native GTK menus built from item descriptions, whose choices are
// sent back to the page by item id.
#include "platform/plugins/menu.hpp"

#include <memory>

#include "platform/plugins/plugins.hpp"
#include "platform/plugins/support.hpp"

namespace platform::plugins {

// gtk_menu_new returns a floating reference. Sinking it makes this object the owner, so the menu
// survives while no widget holds it and is released only by the destructor.
Menu::Menu(PluginHost& host, std::string window_label)
    : host_(host), window_label_(std::move(window_label)), menu_(gtk_menu_new()) {
    g_object_ref_sink(menu_);
}

Menu::~Menu() {
    // The items, and with them every submenu's own menu, go before this menu's widget is destroyed
    // and its reference dropped.
    items_.clear();
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
}

// Submenus carry the top-level resource id, so a choice anywhere in the tree reaches the page
// under the id the page holds.
void Menu::set_rid(ResourceTable::Rid rid) {
    rid_ = rid;
    for (auto& item : items_)
        if (item->submenu) item->submenu->set_rid(rid);
}

vantorell::Result<void> Menu::insert(const Json& descriptions, int position) {
    if (!descriptions.is_array()) return std::unexpected("the menu items must be an array");
    // A negative or too-large position appends: with 3 items, position 7 gives 3. Each description
    // goes right after the previous one, so the list keeps its order.
    int at = position < 0 || position > static_cast<int>(items_.size()) ? static_cast<int>(items_.size()) : position;
    for (const auto& d : descriptions) {
        // A failure returns at once, and items inserted before it stay in the menu.
        if (!d.is_object()) return std::unexpected("a menu item must be an object");
        auto item = std::make_unique<Item>();
        item->owner = this;
        if (text_arg(d, "item") == "Separator") {
            // A separator needs no id, gets no handler, and is skipped by find and remove.
            item->separator = true;
            item->widget = gtk_separator_menu_item_new();
        } else {
            auto id = text_arg(d, "id");
            if (!id || id->empty()) return std::unexpected("a menu item needs an id");
            item->id = *id;
            auto text = text_arg(d, "text").value_or("");
            // A boolean "checked" makes the item checkable even when it is false; without it the
            // item can never be checked.
            if (auto checked = bool_arg(d, "checked")) {
                item->checkable = true;
                item->widget = gtk_check_menu_item_new_with_label(text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->widget), *checked);
            } else {
                item->widget = gtk_menu_item_new_with_label(text.c_str());
            }
            gtk_widget_set_sensitive(item->widget, bool_arg(d, "enabled").value_or(true));
            // An item with "items" opens a submenu and gets no activate handler. Its children are
            // checked recursively, and a failure there fails the whole insert.
            if (d.contains("items")) {
                item->submenu = std::make_unique<Menu>(host_, window_label_);
                if (auto done = item->submenu->insert(d["items"], -1); !done) {
                    gtk_widget_destroy(item->widget);
                    return done;
                }
                // During "new", rid_ is not yet known here; the set_rid that follows the table add
                // reaches this submenu.
                item->submenu->set_rid(rid_);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item->widget), GTK_WIDGET(item->submenu->gtk_menu()));
            } else {
                // The handler keeps the Item's address, which stays fixed while the unique_ptr
                // moves within items_.
                g_signal_connect(item->widget, "activate", G_CALLBACK(on_activate), item.get());
            }
        }
        // Shell position and index in items_ are kept equal, so remove_at's index names the widget
        // the user sees.
        gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), item->widget, at);
        gtk_widget_show(item->widget);
        items_.insert(items_.begin() + at, std::move(item));
        ++at;
    }
    return {};
}

void Menu::on_activate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<Item*>(data);
    // The owner is the menu the item sits in, whose rid_ set_rid made the top-level id.
    Menu* menu = item->owner;
    // The id travels as a JSON text, so nothing in it can change what the script does.
    menu->host_.eval_in_page(menu->window_label_, "window.platform.core.__menuEvent(" + std::to_string(menu->rid_) +
                                                      ", " + Json(item->id).dump() + ");");
}

Json Menu::describe_item(const Item& item) const {
    if (item.separator) return Json{{"item", "Separator"}};
    // Text, enabled and checked are read from the widgets, so changes made by set_text and the
    // others show, in the shape insert accepts.
    Json d{{"id", item.id},
           {"text", gtk_menu_item_get_label(GTK_MENU_ITEM(item.widget))},
           {"enabled", static_cast<bool>(gtk_widget_get_sensitive(item.widget))}};
    if (item.checkable)
        d["checked"] = static_cast<bool>(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item.widget)));
    if (item.submenu) d["items"] = item.submenu->describe();
    return d;
}

Json Menu::describe() const {
    Json out = Json::array();
    for (const auto& item : items_) out.push_back(describe_item(*item));
    return out;
}

// Depth first: an item is matched before its own submenu, and the first of duplicate ids wins.
Menu::Item* Menu::find(const std::string& id) {
    for (auto& item : items_) {
        if (!item->separator && item->id == id) return item.get();
        if (item->submenu)
            if (Item* found = item->submenu->find(id)) return found;
    }
    return nullptr;
}

bool Menu::remove_at(std::size_t position) {
    // Only top-level items count; an out-of-range position changes nothing and gives false.
    if (position >= items_.size()) return false;
    gtk_widget_destroy(items_[position]->widget);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    return true;
}

// Unlike find, this looks only at this menu's own items, so an id inside a submenu is not removed.
bool Menu::remove(const std::string& id) {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (!items_[i]->separator && items_[i]->id == id) return remove_at(i);
    return false;
}

namespace {

class MenuPlugin final : public Plugin {
public:
    std::string_view group() const override { return "menu"; }

    void handle(const std::string& operation, const Json& args, CallContext& call, Responder responder) override {
        auto& resources = call.host.resources();
        if (operation == "new") {
            // The menu is filled before it enters the resource table, so a bad description leaves
            // nothing behind.
            auto menu = std::make_shared<Menu>(call.host, call.window_label);
            Json items = args.is_object() && args.contains("items") ? args["items"] : Json::array();
            if (auto done = menu->insert(items, -1); !done) {
                responder.reject("Failed to create the menu: " + done.error());
                return;
            }
            auto rid = resources.add(menu);
            // The id exists only after the add, so it is handed down to every submenu now.
            menu->set_rid(rid);
            responder.resolve(rid);
            return;
        }

        auto rid = rid_arg(args, "rid");
        auto menu = rid ? resources.get<Menu>(*rid) : nullptr;
        if (!menu) {
            // Without a menu, these operation names are refused as unsupported, and the others as
            // a missing rid.
            responder.reject(operation == "default" || operation.starts_with("set_as_") ||
                                     operation == "set_accelerator" || operation == "set_icon"
                                 ? not_supported("menu", operation)
                                 : missing_arg("menu", operation, "rid", "a menu"));
            return;
        }

        if (operation == "append" || operation == "prepend" || operation == "insert") {
            // Append uses -1, which insert takes as the end.
            int position = operation == "prepend" ? 0 : -1;
            if (operation == "insert") {
                if (!args.contains("position") || !args["position"].is_number_unsigned()) {
                    responder.reject(missing_arg("menu", operation, "position", "a position"));
                    return;
                }
                // The position is clamped to the size: insert at 9 in a menu of 4 items appends.
                position =
                    static_cast<int>(std::min<std::uint64_t>(args["position"].get<std::uint64_t>(), menu->size()));
            }
            Json items = args.contains("items") ? args["items"] : Json::array();
            if (auto done = menu->insert(items, position); !done)
                responder.reject("Failed to add menu items: " + done.error());
            else responder.resolve(nullptr);
        } else if (operation == "items") {
            responder.resolve(menu->describe());
        } else if (operation == "remove_at") {
            if (!args.contains("position") || !args["position"].is_number_unsigned()) {
                responder.reject(missing_arg("menu", operation, "position", "a position"));
                return;
            }
            // This gives false rather than a refusal when the position is past the end.
            responder.resolve(menu->remove_at(args["position"].get<std::size_t>()));
        } else if (operation == "popup") {
            // No triggering event is passed, and the menu opens at the pointer.
            gtk_menu_popup_at_pointer(menu->gtk_menu(), nullptr);
            responder.resolve(nullptr);
        } else if (operation == "get" || operation == "remove" || operation == "text" || operation == "is_enabled" ||
                   operation == "is_checked" || operation == "set_text" || operation == "set_enabled" ||
                   operation == "set_checked") {
            auto id = text_arg(args, "id");
            if (!id) {
                responder.reject(missing_arg("menu", operation, "id", "an item id"));
                return;
            }
            if (operation == "remove") {
                // This searches top-level items only and resolves false for an unknown id instead
                // of refusing.
                responder.resolve(menu->remove(*id));
                return;
            }
            Menu::Item* item = menu->find(*id);
            if (operation == "get") {
                // get is the one lookup that answers null for an unknown id instead of refusing.
                responder.resolve(item ? Json(item->id) : Json(nullptr));
                return;
            }
            if (!item) {
                responder.reject("No menu item with the id " + Json(*id).dump() + ".");
                return;
            }
            if (operation == "text") {
                responder.resolve(gtk_menu_item_get_label(GTK_MENU_ITEM(item->widget)));
            } else if (operation == "is_enabled") {
                responder.resolve(static_cast<bool>(gtk_widget_get_sensitive(item->widget)));
            } else if (operation == "is_checked") {
                // A plain item reports false rather than a refusal.
                responder.resolve(item->checkable && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item->widget)));
            } else if (operation == "set_text") {
                auto text = text_arg(args, "text");
                if (!text) return responder.reject(missing_arg("menu", operation, "text", "a text"));
                gtk_menu_item_set_label(GTK_MENU_ITEM(item->widget), text->c_str());
                responder.resolve(nullptr);
            } else {
                auto value = bool_arg(args, "value");
                if (!value) return responder.reject(missing_arg("menu", operation, "value", "a boolean"));
                if (operation == "set_enabled") {
                    gtk_widget_set_sensitive(item->widget, *value);
                } else if (item->checkable) {
                    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->widget), *value);
                } else {
                    return responder.reject("The menu item " + Json(*id).dump() + " cannot be checked.");
                }
                responder.resolve(nullptr);
            }
        } else {
            responder.reject(not_supported("menu", operation));
        }
    }
};

}  // namespace

std::unique_ptr<Plugin> make_menu_plugin() { return std::make_unique<MenuPlugin>(); }

}  // namespace platform::plugins
