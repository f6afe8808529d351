// Results are fixed to the bit, so a multiply and an add must never be fused
// into one FMA instruction, whatever flags the compiler was given. Every
// module that computes with doubles includes this header first.
#ifndef VORN_EXACT_FP_H
#define VORN_EXACT_FP_H

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
