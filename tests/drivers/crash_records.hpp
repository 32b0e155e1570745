#pragma once
// The records that record_writer creates and the crash-safety test looks for.
//
// Record <index> belongs to one of three length classes (index mod 3) whose texts are about 100,
// 300 and 1,000 bytes long. A creation's decoys are 90-110 % as long as its record, so a row's
// length tells its class even when no key opens it; rows of one creation are written in one
// transaction and so get consecutive ids.
#include <string>

namespace crash_records {

inline const std::string kKeyText(64, 'c');

inline const std::size_t kClassLength[3] = {100, 300, 1000};
// What store_record adds to every record: ,"vantorell":{"ownerId":"<36-character UUID>"}
inline constexpr std::size_t kOwnerMemberLength = 63;

inline std::string record(long index) {
    std::string head = R"({"name":"entry-)" + std::to_string(index) + R"(","password":"pw-)" + std::to_string(index) +
                       R"(","notes":")";
    std::string tail = "\"}";
    std::size_t want = kClassLength[index % 3];
    // The owner member that store_record adds is the same length for every record.
    std::size_t pad = want > head.size() + tail.size() ? want - head.size() - tail.size() : 0;
    return head + std::string(pad, 'x') + tail;
}

}  // namespace crash_records
