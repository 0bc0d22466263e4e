/*
 * Keeps a process-wide table of mapped ranges that a SIGBUS handler searches when a read touches a
 * page the file no longer backs. A match gets zero pages and a flag in its slot. The handler takes
 * no lock, so forget_mapping is what moves the flag into the mutex-guarded set of changed files.
 * take_changed_while_read therefore sees a change only once the mapping has been forgotten. Files
 * are matched by device and inode, so another path to the same file finds the record too.
 */
#include "audio/io/mapping_faults.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace orvane::audio {

namespace {

// The handler reads the slots with plain atomic loads (safe in a signal
// handler); owners claim and release them.
struct Slot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> faulted{false};
  dev_t device = 0;
  ino_t inode = 0;
};
constexpr std::size_t kSlots = 4096;
std::array<Slot, kSlots> g_slots;

struct sigaction g_previous {};
std::once_flag g_installed;

std::mutex g_changed_mutex;
std::set<std::pair<dev_t, ino_t>> g_changed;

void pass_on(int sig, siginfo_t* info, void* context) {
  // The flag tells which member of the handler union is in use. A previous setting of default or
  // ignore has no function to call and falls through to the default action.
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) {
      g_previous.sa_sigaction(sig, info, context);
      return;
    }
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
    return;
  }
  // The default action: the fault happens again on return and ends the process.
  ::signal(sig, SIG_DFL);
}

void on_bus_error(int sig, siginfo_t* info, void* context) {
  const auto addr = reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr);
  for (auto& s : g_slots) {
    const std::uintptr_t b = s.begin.load(std::memory_order_acquire);
    if (b == 0 || addr < b) continue;
    const std::uintptr_t e = s.end.load(std::memory_order_acquire);
    if (addr >= e) continue;
    // Zero pages from the faulting page to the mapping's end: the reader
    // sees silence, never the fault again, and the owner learns of it.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, a mapping from 0x10000 to 0x15000 and a fault at 0x12345, zeros cover
    // 0x12000 to 0x15000; the pages before that stay mapped to the file.
    const std::uintptr_t from = addr / page * page;
    void* p = ::mmap(reinterpret_cast<void*>(from), e - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) break;
    s.faulted.store(true, std::memory_order_release);
    return;
  }
  pass_on(sig, info, context);
}

void install_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &g_previous);
}

bool file_id(std::string_view path, std::pair<dev_t, ino_t>& id) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

}  // namespace

int watch_mapping(const void* data, std::size_t size, dev_t device, ino_t inode) {
  if (!data || size == 0) return -1;
  std::call_once(g_installed, install_handler);
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& s = g_slots[i];
    std::uintptr_t expected = 0;
    // A claimed slot holds 1 until its range is filled in.
    if (!s.begin.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
    s.device = device;
    s.inode = inode;
    s.faulted.store(false, std::memory_order_relaxed);
    s.end.store(reinterpret_cast<std::uintptr_t>(data) + size, std::memory_order_release);
    s.begin.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
    return static_cast<int>(i);
  }
  // With every slot taken the mapping goes unwatched; forget_mapping accepts the -1.
  return -1;
}

bool forget_mapping(int slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= kSlots) return false;
  Slot& s = g_slots[static_cast<std::size_t>(slot)];
  const bool faulted = s.faulted.load(std::memory_order_acquire);
  if (faulted) {
    std::lock_guard lock(g_changed_mutex);
    g_changed.insert({s.device, s.inode});
  }
  // Zeroing begin frees the slot for the next claim, so it comes last; the other way round, this
  // zero could wipe the end a new owner had just stored.
  s.end.store(0, std::memory_order_release);
  s.begin.store(0, std::memory_order_release);
  return faulted;
}

bool take_changed_while_read(std::string_view path) {
  std::pair<dev_t, ino_t> id;
  if (!file_id(path, id)) return false;
  std::lock_guard lock(g_changed_mutex);
  // Erasing makes the answer one-time, and clear_changed_while_read relies on that to drop a
  // record left by earlier work.
  return g_changed.erase(id) > 0;
}

void clear_changed_while_read(std::string_view path) { (void)take_changed_while_read(path); }

}  // namespace orvane::audio
