// The lane type: what the wide algorithms (this folder) require of the
// vector operations of one processor level. Each level provides one struct of
// static functions (arch/x86/lanes_sse41.hpp, lanes_avx2.hpp,
// lanes_avx512.hpp; arch/aarch64/lanes_neon.hpp); the
// algorithms are templates over it and are instantiated once per level, in
// a unit of that level's own compiled with its target flags (the kernel
// tables, the tests' parts and the benchmark's floor: palvex_level_units,
// arch/levels.cmake).
//
// Constants
//   kWidth   32-bit lanes per vector (W)
//   kCodes   16-bit lanes per vector (C = 2 W)
//   kFusedMultiplyAdd  whether fmadd, fnmadd, fmadd_d and fnmadd_d exist;
//            without them, div_d does (the algorithms take another exact route)
//
// Types
//   F        W floats                   I   W 32-bit integers
//   M        a mask of W lanes          D   W / 2 doubles (half a vector's lanes)
//   H        C 16-bit codes             HM  a mask of C lanes
//   ComparableCodes                     codes in the form the unsigned compares take
//
// 32-bit lanes (floats follow IEEE single precision under the kernels'
// control word: round to nearest, FTZ and DAZ set)
//   load_i(p) store_f(p, F)             unaligned load and store
//   as_f(I) as_i(F)                     the same bits as the other type
//   set1_i(x) set1_f(x)                 x in every lane
//   add_i sub_i and_i or_i              lane-wise integer arithmetic
//   or_and_i(a, b, c)                   a | (b & c)
//   lt_u32(a, b)                        unsigned a < b
//   select_i(m, yes, no) select_f(...)  yes where m is set, else no
//   max(a, b) min(a, b)                 the second operand where either is NaN or both are zeros
//   add mul div                         one rounding each
//   fmadd(a, b, c)  a * b + c, fnmadd(a, b, c)  c - a * b: one rounding each
//   neq_ordered(a, b)                   a != b, both ordered
//   neq_unordered(a, b)                 a != b, or either is NaN
//   lt_f(a, b)                          a < b, both ordered
//   cvt_i2f(I)                          int32 to float, rounded
//   cvtt_f2i(F)                         truncation toward zero; NaN and out-of-range lanes give INT32_MIN
//   or_m and_m any                      masks
//   all(m)                              every lane of m set
//   gt_i(a, b) min_i max_i              signed a > b, the lesser, the greater
//   min_u32(a, b)                       the lesser, unsigned
//                                       (these five: lane types without fused multiply-add only)
//   pack_low16(a, b)                    the low 16 bits of the lanes of a, then of b, in order (one H)
//   store_h(p, H)                       unaligned store of C codes
//
// Doubles (each half of a vector's lanes)
//   lo_d(F) hi_d(F) lo_d(I) hi_d(I)     widened exactly
//   join_f(lo, hi)                      rounded to floats, lo's lanes first
//   join_round_i(lo, hi)                rounded to int32 (ties to even), lo's lanes first
//   set1_d mul_d fmadd_d fnmadd_d div_d as for floats
//
// 16-bit codes
//   load_h(p) set1_h(x) zero_h()
//   comparable(H)                       the form of a code that lt_u16 and gt_u16 take
//   lt_u16(a, b) gt_u16(a, b)           unsigned compares of comparable codes
//   or_hm and_hm                        masks
//   count(acc, m)                       acc + 1 in the lanes of m (16-bit lane counters)
//   count_lt(acc, a, b) count_gt(...)   acc + 1 where a < b (a > b), a and b comparable codes
//   sub_h(a, b)                         a - b modulo 2^16
//   sum_h(acc)                          the sum of the lane counters (each below 2^15)
//   sample_codes(in, offsets)           in[16 l + offsets[l]] for l < C (one code from each of
//                                       C groups of 16); may read in[16 C]
//   compress_store(e, m, v)             stores the lanes of m of v in order at e and returns the
//                                       end of them; may write up to C codes past e, so the
//                                       buffer needs kCodes codes of room past any end allowed
//
// Grey mapping
//   widen_codes(p)                      codes p[0, W) as 32-bit lanes
//   store_bytes(out, a, b, c, d)        four vectors of int32 grey values to 4 W bytes in order,
//                                       each clipped to 0..255
#pragma once
