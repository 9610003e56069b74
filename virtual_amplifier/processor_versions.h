// The hot loops in two versions, one for AVX2 and one for the baseline
// instruction set, and the choice between them made once by what the
// processor has. A pointer chosen at run time rather than GCC's
// target_clones, which resolve through the loader's indirect functions:
// those exist on ELF platforms only, not in Windows' DLLs. Both versions
// inline the same body, the same operations in the same order, so both
// give the same values.
//
//   TERVOLA_AVX2_VERSION      on the declaration of the AVX2 version
//   TERVOLA_INLINED_BODY      on the body both versions inline
//   ForThisProcessor(a, b)    a where the processor has AVX2, else b
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TERVOLA_AVX2_VERSION __attribute__((target("avx2")))
#else
#define TERVOLA_AVX2_VERSION
#endif
#define TERVOLA_INLINED_BODY __attribute__((always_inline)) inline

namespace tervola::virtual_amplifier {

inline bool ProcessorHasAvx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  // Also when asked before the runtime's own constructors have run.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

template <typename Version>
Version ForThisProcessor(Version avx2, Version baseline) {
  return ProcessorHasAvx2() ? avx2 : baseline;
}

}  // namespace tervola::virtual_amplifier
