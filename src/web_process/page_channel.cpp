// The page's end of the command bridge, a module that WebKit loads into each web process of the
// program's window.
//
// Only the main frame of one of the program's own pages gets the channel: when WebKit clears that
// frame's window object (a new document), a function is put on it that the core script takes at
// document start and removes, so that no later script, and no subframe of any origin, finds it.
// A subframe's own messages have nowhere to go but the script message handler, which the program
// refuses calls from. Each call travels to the program as a user message of the page and comes
// back as its reply; a large answer arrives in a memory file that is mapped here, so its bytes go
// straight into the page's string instead of through WebKit's message serialisation.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>
#include <unordered_map>

#include "web_process/page_channel.hpp"

namespace {

using web_process::AnswerKind;

// Responder::kDroppedCallText of the program: what a call gets when no answer can come.
constexpr const char* kDroppedCallText = "The call was dropped without an answer.";

WebKitWebExtension* g_extension = nullptr;
std::string g_own_prefix;  // "vantorell://localhost/", from the program
// Per page: how many documents its main frame has had. An answer for an earlier document is
// dropped, not handed to a page that is gone.
std::unordered_map<guint64, guint64> g_documents;

void wipe(void* data, std::size_t size) {
    if (data && size) explicit_bzero(data, size);
}

// One call waiting for its answer.
struct Call {
    guint64 page_id;
    guint64 document;
    JSCValue* answer;  // answer(value, kind): the core script makes the page's value of it
    JSCValue* fail;    // fail(text)
    ~Call() {
        g_object_unref(answer);
        g_object_unref(fail);
    }
};

void settle(JSCValue* callback, JSCValue* value, JSCValue* second) {
    JSCValue* result =
        second ? jsc_value_function_call(callback, JSC_TYPE_VALUE, value, JSC_TYPE_VALUE, second, G_TYPE_NONE)
               : jsc_value_function_call(callback, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (result) g_object_unref(result);
    jsc_context_clear_exception(jsc_value_get_context(callback));
}

void reject_with(const Call& call, const char* text) {
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(call.fail), text);
    settle(call.fail, value, nullptr);
    g_object_unref(value);
}

// The answer's bytes as the page's value: a string straight from the UTF-8 bytes (which the
// program has checked), or for binary data an ArrayBuffer. The bytes are inline in the reply, or
// in the memory file that it carries, which is mapped for the copy and then let go.
JSCValue* answer_value(JSCContext* js, AnswerKind kind, GVariant* inline_bytes, guint64 file_size,
                       WebKitUserMessage* reply, std::string& failure) {
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(inline_bytes, &size, 1);
    void* mapped = nullptr;
    if (file_size > 0) {
        GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
        int fd = fds ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
        if (fd < 0) {
            failure = "the answer's memory file is missing";
            return nullptr;
        }
        // Populated in one go rather than page by page.
        mapped = mmap(nullptr, file_size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
        int mapped_errno = errno;
        close(fd);
        if (mapped == MAP_FAILED) {
            failure = std::string("the answer could not be mapped: ") + std::strerror(mapped_errno);
            return nullptr;
        }
        data = mapped;
        size = file_size;
    }
    JSCValue* value = nullptr;
    if (kind == AnswerKind::Bytes) {
        // The page's bytes live in the engine's own heap: an ArrayBuffer over outside memory is
        // not allowed in the web process.
        JSCValue* array = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, size);
        gsize length = 0;
        void* target = jsc_value_typed_array_get_data(array, &length);
        if (target && length == size) std::memcpy(target, data, size);
        value = jsc_value_typed_array_get_buffer(array);
        g_object_unref(array);
    } else {
        GBytes* bytes = g_bytes_new_static(data, size);
        value = jsc_value_new_string_from_bytes(js, bytes);
        g_bytes_unref(bytes);
    }
    // The page's value has its own copy: the mapping goes, and the program may use the file again.
    if (mapped) munmap(mapped, size);
    return value;
}

// Tells the program that this process no longer maps the answer's file, which it then keeps for
// a later answer.
void file_copied(WebKitWebPage* page, guint64 file_id) {
    if (file_id == 0) return;
    WebKitUserMessage* message =
        webkit_user_message_new(web_process::kFileCopiedMessage, g_variant_new_uint64(file_id));
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    Call* call = static_cast<Call*>(data);
    auto* page = WEBKIT_WEB_PAGE(source);
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(page, result, &error);
    if (!reply) {
        g_error_free(error);
        reject_with(*call, kDroppedCallText);
        delete call;
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(web_process::kAnswerFormat))) {
        reject_with(*call, "Malformed answer from the program.");
        g_object_unref(reply);
        delete call;
        return;
    }
    guint32 kind = 0;
    guint64 file_size = 0;
    guint64 file_id = 0;
    GVariant* inline_bytes = nullptr;
    g_variant_get(parameters, "(u@aytt)", &kind, &inline_bytes, &file_size, &file_id);
    auto document = g_documents.find(call->page_id);
    if (document == g_documents.end() || document->second != call->document) {
        // The page that asked is gone: its answer is not read.
        file_copied(page, file_id);
    } else {
        JSCContext* js = jsc_value_get_context(call->answer);
        std::string failure;
        auto answer_kind = static_cast<AnswerKind>(kind);
        JSCValue* value = answer_value(js, answer_kind, inline_bytes, file_size, reply, failure);
        file_copied(page, file_id);
        if (!value) {
            reject_with(*call, ("Malformed answer from the program: " + failure + ".").c_str());
        } else if (answer_kind == AnswerKind::Refusal) {
            settle(call->fail, value, nullptr);
        } else {
            JSCValue* form = jsc_value_new_number(js, kind);
            settle(call->answer, value, form);
            g_object_unref(form);
        }
        if (value) g_object_unref(value);
    }
    g_variant_unref(inline_bytes);
    g_object_unref(reply);
    delete call;
}

// The channel's function: post(text, answer, fail). Called by the core script only.
void post(JSCValue* text, JSCValue* answer, JSCValue* fail, gpointer data) {
    guint64 page_id = GPOINTER_TO_SIZE(data);
    if (!jsc_value_is_function(answer) || !jsc_value_is_function(fail)) return;
    auto* call = new Call{page_id, 0, JSC_VALUE(g_object_ref(answer)), JSC_VALUE(g_object_ref(fail))};
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, page_id);
    auto document = g_documents.find(page_id);
    if (!page || document == g_documents.end() || !jsc_value_is_string(text)) {
        reject_with(*call, "Malformed call to the platform.");
        delete call;
        return;
    }
    call->document = document->second;
    GBytes* bytes = jsc_value_to_string_as_bytes(text);
    gsize size = 0;
    const void* raw = g_bytes_get_data(bytes, &size);
    if (size > web_process::kMessageLimit) {
        wipe(const_cast<void*>(raw), size);
        g_bytes_unref(bytes);
        reject_with(*call, web_process::kMessageTooLargeText);
        delete call;
        return;
    }
    // The text carries the session's key text and passwords: overwritten once WebKit has taken
    // its copy for the program.
    GVariant* parameters = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, raw, size, TRUE, nullptr, nullptr);
    WebKitUserMessage* message = webkit_user_message_new(web_process::kCallMessage, parameters);
    g_object_ref_sink(message);
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call);
    g_object_unref(message);
    wipe(const_cast<void*>(raw), size);
    g_bytes_unref(bytes);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    guint64 page_id = webkit_web_page_get_id(page);
    ++g_documents[page_id];  // answers for the document before are dropped
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || std::strncmp(uri, g_own_prefix.c_str(), g_own_prefix.size()) != 0) return;
    JSCContext* js = webkit_frame_get_js_context(frame);
    JSCValue* channel = jsc_value_new_function(js, nullptr, G_CALLBACK(post), GSIZE_TO_POINTER(page_id), nullptr,
                                               G_TYPE_NONE, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* global = jsc_context_get_global_object(js);
    jsc_value_object_define_property_data(global, web_process::kChannelGlobal, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                          channel);
    g_object_unref(global);
    g_object_unref(channel);
    g_object_unref(js);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) return;  // not the program's context
    g_extension = extension;
    g_own_prefix = g_variant_get_string(data, nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
