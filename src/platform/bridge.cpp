// The page bridge over WebKitGTK's script messages with reply.
#include "platform/bridge.hpp"

#include <openssl/crypto.h>
#include <simdjson.h>
#include <webkit2/webkit2.h>

#include <exception>
#include <string>

#include "json/json_depth.hpp"
#include "platform/access.hpp"
#include "platform/scheme.hpp"
#include "secret/wipe.hpp"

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

// Hands the answer of one bridge message back to the page, on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    bool ok;
    json payload;  // the answer, or the error text
};

// The answer as a page value. A text (most answers, a record listing among them) becomes a page
// string straight from its bytes: it is neither escaped into JSON text here nor parsed again in
// the page, which for a listing of thousands of records is most of what the bridge would cost.
// Other values are small and go through JSON, as the page would read them.
JSCValue* page_value(JSCContext* js, const json& payload) {
    if (payload.is_string()) {
        const auto& text = payload.get_ref<const std::string&>();
        // Text that is not UTF-8 gets the same replacement characters as the JSON form below.
        if (simdjson::validate_utf8(text.data(), text.size())) {
            GBytes* bytes = g_bytes_new_static(text.data(), text.size());
            JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
            g_bytes_unref(bytes);
            return value;
        }
    }
    return jsc_value_new_from_json(js, payload.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
}

gboolean deliver_reply(gpointer data) {
    auto* pending = static_cast<PendingReply*>(data);
    JSCValue* answer;
    if (pending->ok) {
        // {ok: true, value}: an object of the page's own, not a text to parse.
        answer = jsc_value_new_object(pending->js, nullptr, nullptr);
        JSCValue* ok = jsc_value_new_boolean(pending->js, TRUE);
        JSCValue* value = page_value(pending->js, pending->payload);
        jsc_value_object_set_property(answer, "ok", ok);
        jsc_value_object_set_property(answer, "value", value);
        g_object_unref(value);
        g_object_unref(ok);
    } else {
        // A refusal stays the JSON text {"ok": false, "error": "<text>"}: the one answer that any
        // page, ours or not, gets from a malformed or refused message.
        json envelope{{"ok", false}, {"error", std::move(pending->payload)}};
        std::string text = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
        answer = jsc_value_new_string(pending->js, text.c_str());
        vantorell::secret::wipe(text);
        vantorell::secret::wipe_json(envelope);
    }
    webkit_script_message_reply_return_value(pending->reply, answer);
    g_object_unref(answer);
    // The answer may be a key text or decrypted records: the web engine holds its own copy now.
    vantorell::secret::wipe_json(pending->payload);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->js);
    delete pending;
    return G_SOURCE_REMOVE;
}

// The page's core script reads {ok: true, value} as an object, or the text
// {"ok": false, "error": "<text>"}.
Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* js) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    return Responder([reply, js](bool ok, json payload) {
        g_main_context_invoke(nullptr, deliver_reply, new PendingReply{reply, js, ok, std::move(payload)});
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
    // Any page may post anything here: nothing it sends may throw through WebKit's C frames.
    try {
        record->bridge->handle_message(*record, text, responder);
    } catch (const std::exception&) {
        responder.reject("Malformed call to the platform.");
    }
    vantorell::secret::wipe(text);
    return TRUE;  // answered now or later through the responder
}

}  // namespace

void Bridge::connect(WebKitUserContentManager* content, BridgeWindow& window) {
    window.bridge = this;
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &window);
}

Plugin* Bridge::plugin_for(std::string_view group) const {
    for (auto& p : plugins_)
        if (p->group() == group) return p.get();
    return nullptr;
}

void Bridge::handle_message(const BridgeWindow& record, const std::string& text, Responder responder) {
    // The message handler exists in every page the view shows; only the program's own pages in
    // the window "main" may use it.
    const char* uri = record.view ? webkit_web_view_get_uri(record.view) : nullptr;
    bool own_page = uri && is_own_page(uri);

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
        if (!page_call_allowed(group, operation, record.name, own_page)) {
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
