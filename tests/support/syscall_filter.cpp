// The filter of system calls, a seccomp program; see syscall_filter.h.
#include "tests/support/syscall_filter.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvalt::testing {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArch = 0; // no filter on other hosts
#endif

} // namespace

bool FailCalls(long number, int fd, std::initializer_list<unsigned> requests, int error, int requestAt) {
  if (kArch == 0) return false;
  std::vector<sock_filter> program;
  std::vector<std::size_t> toAllow; // the comparisons whose false branch leads to the allow
  const auto load = [&](std::size_t offset) {
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(offset)));
  };
  const auto allowUnless = [&](std::uint32_t value) {
    toAllow.push_back(program.size());
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 0));
  };
  load(offsetof(seccomp_data, arch));
  allowUnless(kArch);
  load(offsetof(seccomp_data, nr));
  allowUnless(static_cast<std::uint32_t>(number));
  if (fd >= 0) {
    load(offsetof(seccomp_data, args[0])); // the low half, on a little-endian host
    allowUnless(static_cast<std::uint32_t>(fd));
  }
  std::vector<std::size_t> toFail; // the comparisons whose true branch leads to the failure
  if (requests.size() != 0) {
    load(offsetof(seccomp_data, args) + sizeof(std::uint64_t) * static_cast<std::size_t>(requestAt));
    for (const unsigned request : requests) {
      toFail.push_back(program.size());
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, request, 0, 0));
    }
  }
  const std::size_t fail = requests.size() != 0 ? program.size() + 1 : program.size();
  if (requests.size() != 0) {
    toAllow.push_back(program.size());
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JA, 0, 0, 0)); // none of the requests: allowed
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)));
  const std::size_t allow = program.size();
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  for (const std::size_t at : toAllow) {
    const auto distance = static_cast<std::uint8_t>(allow - at - 1);
    if (BPF_OP(program[at].code) == BPF_JA) {
      program[at].k = distance;
    } else {
      program[at].jf = distance;
    }
  }
  for (const std::size_t at : toFail) program[at].jt = static_cast<std::uint8_t>(fail - at - 1);
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

} // namespace korvalt::testing
