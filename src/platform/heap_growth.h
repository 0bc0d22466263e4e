// How the C allocator grows its heaps. glibc makes a thread's heap writable
// one page at a time: one system call per 4 KiB, each holding up every other
// thread's page faults while it runs. A search that makes a million records
// on all workers at once made almost two hundred thousand of them.
#pragma once

namespace orvane::platform {

// From now on a thread's new heap is made writable whole (its 64 MiB) when
// it is created, and up to that much free room at a heap's top is kept for
// the next allocations instead of being given back and taken again page by
// page. Pages are still only taken from the system when first written.
// Call at the start of the program, before other threads allocate: a heap
// made earlier still grows page by page.
void grow_heaps_in_large_steps();

}  // namespace orvane::platform
