#include "json/json_depth.hpp"

#include <string>

namespace vantorell::json {

Result<void> check_json_depth(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;  // the escaped character can be neither a quote nor a bracket
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > kMaxJsonDepth)
                    return fail("the JSON text nests arrays and objects more than " + std::to_string(kMaxJsonDepth) +
                                " levels deep");
                break;
            case ']':
            case '}':
                // A stray closer makes the text invalid; the reader reports that.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return {};
}

}  // namespace vantorell::json
