// Sanitizer defaults for one program (include it in exactly one file of it). The program
// replaces the plain forms of operator new and delete with the C heap, so memory from the
// library's own nothrow forms reaches std::free: harmless, but AddressSanitizer would report
// every such pair.
#pragma once

extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }
