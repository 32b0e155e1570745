#pragma once
// What the program and its module in the web process (page_channel.cpp) agree on: the names of
// their two messages, the form of an answer, and the size bound of a page's message. Plain
// constants, so that both sides include it without each other's headers.
#include <cstddef>
#include <cstdint>

namespace web_process {

// The page's call, from the main frame of one of the program's own pages: one message whose
// parameter (type "ay") is the call's JSON text, as the page's core script made it.
inline constexpr const char* kCallMessage = "vantorell.call";
// The program's reply to it, parameters kAnswerFormat: the kind, the value's bytes inline, the
// length of the bytes that the reply's file descriptor 0 holds instead (0: none), and that file's
// number, which the web process gives back once it has copied the bytes out.
inline constexpr const char* kAnswerMessage = "vantorell.answer";
inline constexpr const char* kAnswerFormat = "(uaytt)";
// The web process has the answer of the file it names (parameter type "t") and no longer maps it.
inline constexpr const char* kFileCopiedMessage = "vantorell.file-copied";

enum class AnswerKind : std::uint32_t {
    Json = 0,     // the value as JSON text (null, booleans, numbers, arrays, objects)
    Text = 1,     // a string value as UTF-8
    Bytes = 2,    // binary data: an ArrayBuffer in the page
    Refusal = 3,  // the call failed: the error text as UTF-8
};

// Answers up to this size travel inside the reply; larger ones in a memory file handed over with
// it, which the web process maps instead of WebKit copying the bytes through its messages.
inline constexpr std::size_t kInlineAnswerLimit = std::size_t{64} << 10;

// The longest message a page may send, in bytes of UTF-8. The largest the pages make carry one
// record: store_record and update_record with a record text of up to 1 MiB, decrypt_record with
// its stored text (twice that and a little, in hex), each written into the message as a JSON
// string, where a quote or a backslash takes two characters. A file the page writes goes in
// pieces well below it (the file-system script). Anything longer is refused before it is read.
inline constexpr std::size_t kMessageLimit = std::size_t{4} << 20;
inline constexpr const char* kMessageTooLargeText =
    "Malformed call to the platform. Cause: the message is larger than 4 MiB.";

// The global through which the main frame's core script takes the channel (and then removes it).
inline constexpr const char* kChannelGlobal = "__vantorellChannel";

}  // namespace web_process
