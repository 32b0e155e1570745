#pragma once
// A native menu the page holds by resource id. Its items keep the page's ids; choosing one
// calls `window.platform.core.__menuEvent(menuRid, itemId)` in the page of the window that
// made the menu, where the item's action lives.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/plugin.hpp"

namespace platform::plugins {

class Menu {
public:
    struct Item {
        std::string id;
        bool separator = false;
        bool checkable = false;
        GtkWidget* widget = nullptr;  // owned by the menu shell it sits in
        std::unique_ptr<Menu> submenu;
        Menu* owner = nullptr;
    };

    Menu(PluginHost& host, std::string window_label);
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    // Adds items from the page's descriptions at `position` (-1: at the end).
    vantorell::Result<void> insert(const Json& descriptions, int position);
    // Top-level items as the page describes them.
    Json describe() const;
    Item* find(const std::string& id);
    bool remove(const std::string& id);
    bool remove_at(std::size_t position);
    std::size_t size() const { return items_.size(); }

    GtkMenu* gtk_menu() const { return GTK_MENU(menu_); }
    void set_rid(ResourceTable::Rid rid);

private:
    Json describe_item(const Item& item) const;
    static void on_activate(GtkMenuItem* widget, gpointer data);

    PluginHost& host_;
    std::string window_label_;
    ResourceTable::Rid rid_ = 0;
    GtkWidget* menu_;
    std::vector<std::unique_ptr<Item>> items_;
};

}  // namespace platform::plugins
