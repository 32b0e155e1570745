#pragma once
// The memory files that carry large answers to the web process. A file is kept for the next
// answer once the web process has copied its bytes out: memory that is written for the first
// time costs about as much again as the copy itself on this kind of machine, and a page that
// filters its list asks for answers of one size again and again. Kept files are overwritten as
// soon as they are given back and handed to the system when they have not been used for a while.
#include <cstddef>
#include <cstdint>

namespace platform {

struct AnswerFile {
    int fd = -1;           // a descriptor of its own for the caller, which closes it; -1 on failure
    std::uint64_t id = 0;  // to give the file back with
};

// Writes `size` bytes of `data` into a free file (or a new one). Any thread.
AnswerFile write_answer_file(const char* data, std::size_t size);

// The web process has copied the answer out of file `id`: it is overwritten (on a worker thread)
// and free again. Any thread; an unknown id is ignored.
void give_back_answer_file(std::uint64_t id);

}  // namespace platform
