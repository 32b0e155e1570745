#pragma once
// The nesting limit for every JSON text that enters the program (page messages, records, remote
// answers), checked on the raw text before any JSON reader or any recursive copy, dump or
// comparison of a JSON value sees it.
//
// A record the page makes nests three levels deep (the record object, its passwordHistory array,
// one history entry); a page message adds two more around its arguments. 128 levels leave room
// for anything a future record could reasonably hold, while the recursive walks of the JSON
// library stay a few tens of KiB of stack on any thread. A text 100,000 levels deep, by
// contrast, overflows an 8 MiB stack.
#include <cstddef>
#include <string_view>

#include "base/result.hpp"

namespace vantorell::json {

inline constexpr std::size_t kMaxJsonDepth = 128;

// Fails with "the JSON text nests arrays and objects more than 128 levels deep" when some point
// of the text lies inside more than kMaxJsonDepth open arrays and objects. Brackets inside
// strings do not count. Says nothing else about the text: whether it is JSON is the reader's
// business.
Result<void> check_json_depth(std::string_view text);

}  // namespace vantorell::json
