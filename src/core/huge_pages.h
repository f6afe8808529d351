// Huge-page advice for large fresh buffers: first touching a large result
// or scratch array page by page can cost as much as the work done in it,
// and with transparent huge pages (on advice) that is 512 times fewer
// faults. Advice is only a hint: where the kernel refuses it the memory
// works as before.
#ifndef VORN_HUGE_PAGES_H
#define VORN_HUGE_PAGES_H

#include <cstddef>

namespace vorn {

// Advises the whole pages inside [data, data + bytes); nothing below 4 MiB,
// where advice would cost more than it saves.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace vorn

#endif
