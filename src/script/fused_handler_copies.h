// What the interpreter made of the fused forms it runs: its handler copies (one per form and
// kind of operand a copy is made for, named as "LOCALS_ARITH_INTO") and how many code offsets
// the handler tables of the codes run so far gave each. Read by the tests, which must reach
// every copy with their programs; the interpreter only counts.
#pragma once

#include <cstdint>

uint32_t FusedHandlerCopyCount();
const char* FusedHandlerCopyName(uint32_t copy);
uint64_t FusedHandlerCopyOffsets(uint32_t copy);
