// Huge pages for the C allocator's heaps. A search holds a million small
// records scattered over a gigabyte of heap; on 4 KiB pages every first touch
// is a fault and every record read a likely TLB miss, which costs as much as
// the work on the records. glibc puts its heaps on transparent huge pages
// when its tunable `glibc.malloc.hugetlb=1` is set, and reads it only when a
// program starts: so the program that wants it is started with it, and
// takes it out of its own environment at once, so that the programs it
// starts in turn (the web view's processes, helpers) start as they would.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// The tunable that asks glibc for huge-page heaps.
inline constexpr std::string_view kHugePageHeapTunable = "glibc.malloc.hugetlb=1";

// GLIBC_TUNABLES's value with the tunable added; the value as it is when it
// already names glibc.malloc.hugetlb (the user's own choice stands).
std::string tunables_with_huge_page_heaps(std::optional<std::string_view> current);
// GLIBC_TUNABLES's value with the tunable taken out; none when nothing is left.
std::optional<std::string> tunables_without_huge_page_heaps(std::string_view current);

// Before exec'ing a program that should have huge-page heaps: adds the
// tunable to this process's environment, with a mark that it was added.
void ask_huge_page_heaps_of_next_program();
// At the start of such a program: takes the tunable (when it was added as
// above) out of the environment again; the heaps keep their huge pages.
void keep_huge_page_heaps_to_this_program();
// Starts this program again, with the same arguments, with huge-page heaps,
// unless it runs with them already (or was started with the mark and took
// the tunable out). Returns only when it does not start again.
void restart_with_huge_page_heaps(char** argv);

}  // namespace orvane::platform
