// The page's dialog group: GTK file choosers for open and save, message dialogs for ask,
// confirm and message. Dialogs run without a nested main loop: the call is answered from the
// dialog's "response" signal. A path the user picks is admitted to the file-system scope of
// the window that asked, for reading (open) or writing (save), until its next dialog.
#include <gtk/gtk.h>

#include <cctype>
#include <memory>
#include <vector>

#include "platform/plugins/plugins.hpp"
#include "platform/plugins/support.hpp"

namespace platform::plugins {
namespace {

// "json" -> "*.[jJ][sS][oO][nN]": GTK patterns are case-sensitive, file names from other
// systems often are not.
std::string extension_pattern(const std::string& extension) {
    // A bare "*" stays as it is, so a filter can match every file, including names that have no
    // extension.
    if (extension == "*") return "*";
    std::string pattern = "*.";
    // Each letter becomes a class of its two cases, e.g. "json" gives "[jJ][sS][oO][nN]" after the
    // "*." prefix; the unsigned char keeps std::isalpha and std::tolower away from negative
    // values.
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            pattern += '[';
            pattern += static_cast<char>(c);
            pattern += ']';
        } else {
            // Digits and other characters pass through unchanged, e.g. "mp3" gives "*.[mM][pP]3".
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const Json& args) {
    // With no "filters" array the chooser gets no filter, so every file is shown.
    if (!args.contains("filters") || !args["filters"].is_array()) return;
    for (const auto& f : args["filters"]) {
        // Entries that are not objects are skipped silently; a filter without a name gets an empty
        // name, and extensions that are not strings are ignored.
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_arg(f, "name").value_or("").c_str());
        if (f.contains("extensions") && f["extensions"].is_array())
            for (const auto& ext : f["extensions"])
                if (ext.is_string())
                    gtk_file_filter_add_pattern(filter, extension_pattern(ext.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
    }
}

// What the "response" handler needs once the user answers. It is allocated in run_file_chooser,
// and file_response takes ownership of it and deletes it.
struct FileRequest {
    bool save = false;
    bool multiple = false;
    std::string window;
    std::shared_ptr<FsScope> scope;
    Responder responder;
};

// The unique_ptr owns the request handed over at connect time, so it is freed on every path out of
// this function; the dialog is destroyed below, so this handler runs at most once per request.
void file_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<FileRequest> request(static_cast<FileRequest*>(data));
    std::vector<std::filesystem::path> picked;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The list and each name in it are newly allocated: every name is copied into a path and
        // freed, and the list is freed afterwards.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item; item = item->next) {
            picked.emplace_back(static_cast<char*>(item->data));
            g_free(item->data);
        }
        g_slist_free(files);
    }
    // The dialog is gone before the page gets its answer.
    gtk_widget_destroy(GTK_WIDGET(dialog));

    // A save updates the writing scope even when it is cancelled, passing nullptr when no path was
    // picked.
    if (request->save) {
        request->scope->picked_for_writing(request->window, picked.empty() ? nullptr : &picked.front());
    } else if (!picked.empty()) {
        // A cancelled open dialog changes nothing: the file picked before stays readable, as
        // the page still shows it and offers to import it.
        request->scope->picked_for_reading(request->window, picked);
    }
    // A cancel resolves null for every kind. A multiple open resolves an array of paths. Any other
    // pick resolves the first path as a single string.
    if (picked.empty()) {
        request->responder.resolve(nullptr);
    } else if (request->multiple) {
        Json paths = Json::array();
        for (const auto& p : picked) paths.push_back(p.string());
        request->responder.resolve(std::move(paths));
    } else {
        request->responder.resolve(picked.front().string());
    }
}

void run_file_chooser(bool save, const Json& args, CallContext& call, std::shared_ptr<FsScope> scope,
                      Responder responder) {
    // Folder selection and multiple selection apply only to open; a save ignores both flags.
    const bool directory = !save && bool_arg(args, "directory").value_or(false);
    const bool multiple = !save && bool_arg(args, "multiple").value_or(false);
    // Default title, e.g. save=false with directory=true gives "Select Folder".
    auto title = text_arg(args, "title").value_or(save ? "Save File" : directory ? "Select Folder" : "Open File");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    // call.window becomes the transient parent, so the modal dialog stays above the window that
    // asked.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), call.window, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // With local only, every accepted pick has a file-system name for
    // gtk_file_chooser_get_filenames to return.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // GTK asks before accepting a name that already exists.
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, args);

    // An absolute folder opens in that folder. An absolute file opens in its parent folder and is
    // proposed as the name (save) or preselected (open). A relative text only fills the name of a
    // save and is ignored by open. For example, a save with "/home/u/a.json" opens /home/u with
    // the name a.json.
    if (auto default_path = text_arg(args, "defaultPath"); default_path && !default_path->empty()) {
        std::filesystem::path path(*default_path);
        if (path.is_absolute()) {
            std::error_code ec;
            // The error_code overload makes a missing or unreadable path count as not a folder
            // instead of throwing.
            if (std::filesystem::is_directory(path, ec)) {
                gtk_file_chooser_set_current_folder(chooser, path.c_str());
            } else {
                gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
                if (save) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
                else gtk_file_chooser_set_filename(chooser, path.c_str());
            }
        } else if (save) {
            gtk_file_chooser_set_current_name(chooser, default_path->c_str());
        }
    }

    // The raw pointer passes to the signal handler, which takes it back; the responder is answered
    // only there.
    auto* request = new FileRequest{save, multiple, call.window_label, std::move(scope), std::move(responder)};
    g_signal_connect(dialog, "response", G_CALLBACK(file_response), request);
    gtk_widget_show(dialog);
}

// The message dialog's equivalent of FileRequest, owned the same way by message_response.
struct MessageRequest {
    std::string kind;  // "ask", "confirm" or "message"
    Responder responder;
};

// "message" always resolves null. Ask and confirm resolve true only for YES or OK, so closing the
// dialog any other way resolves false.
void message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<MessageRequest> request(static_cast<MessageRequest*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (request->kind == "message") request->responder.resolve(nullptr);
    else request->responder.resolve(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
}

void run_message(const std::string& operation, const Json& args, CallContext& call, Responder responder) {
    auto message = text_arg(args, "message");
    if (!message) {
        responder.reject(missing_arg("dialog", operation, "message", "a text"));
        return;
    }
    // "warning" and "error" choose their own icon. Any other kind, "info" included, gives an info
    // dialog for "message" and a question dialog for ask and confirm.
    auto kind = text_arg(args, "kind").value_or("info");
    GtkMessageType type = kind == "warning"        ? GTK_MESSAGE_WARNING
                          : kind == "error"        ? GTK_MESSAGE_ERROR
                          : operation == "message" ? GTK_MESSAGE_INFO
                                                   : GTK_MESSAGE_QUESTION;
    // The message is shown as plain text: GTK's message dialog does not read markup unless told.
    GtkWidget* dialog = gtk_message_dialog_new(
        call.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", message->c_str());
    if (auto title = text_arg(args, "title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
    auto* box = GTK_DIALOG(dialog);
    // The default labels carry GTK mnemonics, so the underscored letter works with Alt. The page's
    // own labels replace them as given.
    if (operation == "ask") {
        gtk_dialog_add_button(box, text_arg(args, "cancelLabel").value_or("_No").c_str(), GTK_RESPONSE_NO);
        gtk_dialog_add_button(box, text_arg(args, "okLabel").value_or("_Yes").c_str(), GTK_RESPONSE_YES);
    } else if (operation == "confirm") {
        gtk_dialog_add_button(box, text_arg(args, "cancelLabel").value_or("_Cancel").c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(box, text_arg(args, "okLabel").value_or("_OK").c_str(), GTK_RESPONSE_OK);
    } else {
        gtk_dialog_add_button(box, text_arg(args, "okLabel").value_or("_OK").c_str(), GTK_RESPONSE_OK);
    }
    // Enter answers yes / OK, Escape no / cancel, as desktop dialogs usually do.
    gtk_dialog_set_default_response(box, operation == "ask" ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
    // The operation name doubles as the kind that message_response branches on.
    auto* request = new MessageRequest{operation, std::move(responder)};
    g_signal_connect(dialog, "response", G_CALLBACK(message_response), request);
    gtk_widget_show(dialog);
}

class DialogPlugin final : public Plugin {
public:
    std::string_view group() const override { return "dialog"; }

    // The scope comes from the same call FsPlugin::setup makes, shared_fs_scope(host.app()), which
    // lets picks made here reach the file-system group's admission checks.
    void setup(PluginHost& host) override { scope_ = shared_fs_scope(host.app()); }

    void handle(const std::string& operation, const Json& args, CallContext& call, Responder responder) override {
        // Open and save share one chooser, with save chosen by the operation name. Unknown
        // operations are rejected as not supported.
        if (operation == "open" || operation == "save") {
            run_file_chooser(operation == "save", args, call, scope_, std::move(responder));
        } else if (operation == "ask" || operation == "confirm" || operation == "message") {
            run_message(operation, args, call, std::move(responder));
        } else {
            responder.reject(not_supported("dialog", operation));
        }
    }

private:
    std::shared_ptr<FsScope> scope_;
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace platform::plugins
