// The page bridge over WebKitGTK's script messages with reply.
#include "platform/bridge.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <openssl/crypto.h>
#include <simdjson.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <exception>
#include <string>

#include "json/json_depth.hpp"
#include "platform/access.hpp"
#include "platform/answer_files.hpp"
#include "platform/scheme.hpp"
#include "secret/wipe.hpp"
#include "web_process/page_channel.hpp"

namespace platform {

using nlohmann::json;

std::string unknown_command_text(std::string_view name) { return "Unknown command \"" + std::string(name) + "\"."; }

namespace {

constexpr const char* kMessageHandler = "vantorell";

// A member of a page's message that must be a string; "" when it is missing or of another type
// (json::value() would throw for a member of the wrong type).
std::string string_member(const json& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The script message handler's answer, on the main thread: always the JSON text
// {"ok": false, "error": "<text>"}, the one answer that any frame of any page gets from the
// handler, whose messages are all refused (the main frame of the program's own pages calls through
// the page channel instead).
struct PendingRefusal {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::string text;
};

gboolean deliver_refusal(gpointer data) {
    auto* pending = static_cast<PendingRefusal*>(data);
    json envelope{{"ok", false}, {"error", std::move(pending->text)}};
    std::string text = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
    JSCValue* answer = jsc_value_new_string(pending->js, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, answer);
    g_object_unref(answer);
    vantorell::secret::wipe(text);
    vantorell::secret::wipe_json(envelope);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->js);
    delete pending;
    return G_SOURCE_REMOVE;
}

Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* js) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    return Responder([reply, js](bool ok, json payload) {
        std::string text =
            !ok && payload.is_string() ? std::move(payload.get_ref<std::string&>()) : "Malformed call to the platform.";
        vantorell::secret::wipe_json(payload);
        g_main_context_invoke(nullptr, deliver_refusal, new PendingRefusal{reply, js, std::move(text)});
    });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* record = static_cast<BridgeWindow*>(data);
    Responder responder = responder_for(reply, jsc_value_get_context(value));
    // The message carries the page's key text, passwords and records: every copy made of it here
    // is overwritten once the call has been handed on.
    std::string text;
    if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        text = raw;
        OPENSSL_cleanse(raw, text.size());
        g_free(raw);
    }
    // Any frame of any page may post anything here: nothing it sends may throw through WebKit's C
    // frames. None of them is known to be the main frame of the program's page, which calls through
    // the page channel instead: whatever it asks for is refused.
    try {
        record->bridge->handle_message(*record, text, responder, CallFrom::any_frame);
    } catch (const std::exception&) {
        responder.reject("Malformed call to the platform.");
    }
    vantorell::secret::wipe(text);
    return TRUE;  // answered now or later through the responder
}

// --- the page channel: the main frame of the program's own page ------------------------------

// One answer on its way back through the page channel. A large one is written into a memory file
// that the web process maps: WebKit's messages would copy its bytes several times over.
struct ChannelAnswer {
    WebKitUserMessage* message;  // the page's call, to reply to
    web_process::AnswerKind kind;
    GBytes* inline_bytes;  // wiped when released
    int file = -1;
    std::uint64_t file_size = 0;
    std::uint64_t file_id = 0;
};

void wipe_and_free(gpointer data) {
    auto* text = static_cast<std::string*>(data);
    vantorell::secret::wipe(*text);
    delete text;
}

GBytes* wiped_bytes(std::string text) {
    auto* owned = new std::string(std::move(text));
    return g_bytes_new_with_free_func(owned->data(), owned->size(), wipe_and_free, owned);
}

gboolean send_channel_answer(gpointer data) {
    auto* answer = static_cast<ChannelAnswer*>(data);
    GUnixFDList* files = nullptr;
    if (answer->file >= 0) {
        files = g_unix_fd_list_new();
        g_unix_fd_list_append(files, answer->file, nullptr);  // the list keeps a copy of the descriptor
        ::close(answer->file);
    }
    GVariant* bytes = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, answer->inline_bytes, TRUE);
    GVariant* parameters =
        g_variant_new("(u@aytt)", static_cast<guint32>(answer->kind), bytes, answer->file_size, answer->file_id);
    WebKitUserMessage* reply =
        files ? webkit_user_message_new_with_fd_list(web_process::kAnswerMessage, parameters, files)
              : webkit_user_message_new(web_process::kAnswerMessage, parameters);
    webkit_user_message_send_reply(answer->message, reply);
    if (files) g_object_unref(files);
    g_bytes_unref(answer->inline_bytes);
    g_object_unref(answer->message);
    delete answer;
    return G_SOURCE_REMOVE;
}

// Valid UTF-8 for the page: invalid sequences become U+FFFD, as the JSON form would make them.
std::string valid_text(std::string text) {
    if (simdjson::validate_utf8(text.data(), text.size())) return text;
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(fixed);
    OPENSSL_cleanse(fixed, out.size());
    g_free(fixed);
    vantorell::secret::wipe(text);
    return out;
}

// Runs where the answer is given (a command's worker thread, mostly): the copying happens there,
// and only the reply itself on the main thread.
void answer_through_channel(WebKitUserMessage* message, bool ok, json payload) {
    auto* answer = new ChannelAnswer{message, web_process::AnswerKind::Json, nullptr};
    const char* data = nullptr;
    std::size_t size = 0;
    std::string text;
    if (!ok) {
        answer->kind = web_process::AnswerKind::Refusal;
        text = valid_text(payload.is_string() ? std::move(payload.get_ref<std::string&>()) : payload.dump());
    } else if (payload.is_string() && simdjson::validate_utf8(payload.get_ref<const std::string&>().data(),
                                                              payload.get_ref<const std::string&>().size())) {
        // The page's string is made straight from these bytes: no JSON text around it to escape
        // here and parse there.
        answer->kind = web_process::AnswerKind::Text;
        data = payload.get_ref<const std::string&>().data();
        size = payload.get_ref<const std::string&>().size();
    } else if (payload.is_binary()) {
        answer->kind = web_process::AnswerKind::Bytes;
        data = reinterpret_cast<const char*>(payload.get_binary().data());
        size = payload.get_binary().size();
    } else {
        text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    if (!data) {
        data = text.data();
        size = text.size();
    }
    if (size > web_process::kInlineAnswerLimit) {
        AnswerFile file = write_answer_file(data, size);
        answer->file = file.fd;
        answer->file_id = file.id;
    }
    if (answer->file >= 0) {
        answer->file_size = size;
        answer->inline_bytes = g_bytes_new(nullptr, 0);
    } else {
        answer->inline_bytes = wiped_bytes(std::string(data, size));
    }
    g_main_context_invoke(nullptr, send_channel_answer, answer);
    // The answer may be a key text, decrypted records or a file's bytes: overwritten while the
    // main thread hands the copy on.
    vantorell::secret::wipe(text);
    vantorell::secret::wipe_json(payload);
}

gboolean on_channel_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    const char* name = webkit_user_message_get_name(message);
    if (name && std::string_view(name) == web_process::kFileCopiedMessage) {
        GVariant* id = webkit_user_message_get_parameters(message);
        if (id && g_variant_is_of_type(id, G_VARIANT_TYPE_UINT64)) give_back_answer_file(g_variant_get_uint64(id));
        return TRUE;
    }
    if (!name || std::string_view(name) != web_process::kCallMessage) return FALSE;
    auto* record = static_cast<BridgeWindow*>(data);
    g_object_ref(message);
    Responder responder([message](bool ok, json payload) { answer_through_channel(message, ok, std::move(payload)); });
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) {
        responder.reject("Malformed call to the platform.");
        return TRUE;
    }
    gsize size = 0;
    const void* bytes = g_variant_get_fixed_array(parameters, &size, 1);
    if (size > web_process::kMessageLimit) {
        responder.reject(web_process::kMessageTooLargeText);
        return TRUE;
    }
    std::string text(static_cast<const char*>(bytes), size);
    try {
        record->bridge->handle_message(*record, text, responder, CallFrom::main_frame);
    } catch (const std::exception&) {
        responder.reject("Malformed call to the platform.");
    }
    vantorell::secret::wipe(text);
    return TRUE;
}

}  // namespace

void Bridge::connect(WebKitUserContentManager* content, BridgeWindow& window) {
    window.bridge = this;
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &window);
}

void Bridge::connect_view(WebKitWebView* view, BridgeWindow& window) {
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_channel_message), &window);
}

Plugin* Bridge::plugin_for(std::string_view group) const {
    for (auto& p : plugins_)
        if (p->group() == group) return p.get();
    return nullptr;
}

void Bridge::handle_message(const BridgeWindow& record, const std::string& text, Responder responder, CallFrom from) {
    // A call needs both: the view still shows one of the program's own pages in the window
    // "main", and the message came through the page channel, which exists only in the main frame
    // of those pages. A subframe's message (about:blank, srcdoc, blob:, data:, any origin) can only
    // come through the script message handler, and the view's address says nothing about it.
    const char* uri = record.view ? webkit_web_view_get_uri(record.view) : nullptr;
    bool own_page = uri && is_own_page(uri);
    bool main_frame = from == CallFrom::main_frame;

    if (text.size() > web_process::kMessageLimit) {
        responder.reject(web_process::kMessageTooLargeText);
        return;
    }
    // Checked on the raw text, before the reader and the copies of the arguments that follow,
    // and for every page: a message nested deep enough overflows the stack of any recursive walk.
    if (auto depth = vantorell::json::check_json_depth(text); !depth) {
        responder.reject("Malformed call to the platform. Cause: " + depth.error());
        return;
    }
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        responder.reject("Malformed call to the platform.");
        return;
    }
    std::string kind = string_member(message, "kind");
    json args = message.contains("args") ? std::move(message["args"]) : json::object();
    // Whoever takes the call keeps its own copy of what it needs.
    struct WipeOnReturn {
        json& message;
        json& args;
        ~WipeOnReturn() {
            vantorell::secret::wipe_json(args);
            vantorell::secret::wipe_json(message);
        }
    } wipe_on_return{message, args};

    if (kind == "invoke") {
        if (!own_page || record.name != kGrantedWindowLabel) {
            responder.reject("Not allowed: this page may not call the program's commands");
            return;
        }
        if (!message.contains("name") || !message["name"].is_string()) {
            responder.reject("Malformed call to the platform.");
            return;
        }
        // After the form checks, so that a malformed message gets the same answer on any channel.
        if (!main_frame) {
            responder.reject("Not allowed: this page may not call the program's commands");
            return;
        }
        std::string name = message["name"].get<std::string>();
        if (!commands_ || !commands_(name, args, host_.app(), responder)) responder.reject(unknown_command_text(name));
        return;
    }
    if (kind == "call") {
        std::string group =
            message.contains("group") && message["group"].is_string() ? message["group"].get<std::string>() : "";
        std::string operation = message.contains("operation") && message["operation"].is_string()
                                    ? message["operation"].get<std::string>()
                                    : "";
        if (!page_call_allowed(group, operation, record.name, own_page && main_frame)) {
            responder.reject(refusal_text(group, operation));
            return;
        }
        if (group == "resources" && operation == "close") {
            if (!args.contains("rid") || !args["rid"].is_number_unsigned()) {
                responder.reject("Invalid resource id.");
                return;
            }
            if (host_.resources().close(args["rid"].get<ResourceTable::Rid>())) responder.resolve(nullptr);
            else responder.reject("Unknown resource id.");
            return;
        }
        Plugin* plugin = plugin_for(group);
        if (!plugin) {
            responder.reject("No handler for " + group + "." + operation);
            return;
        }
        CallContext call{record.name, uri ? uri : "", record.window, record.view, host_};
        try {
            plugin->handle(operation, args, call, responder);
        } catch (const std::exception& e) {
            responder.reject(group + "." + operation + " failed: " + e.what());
        }
        return;
    }
    responder.reject("Malformed call to the platform.");
}

}  // namespace platform
