// ssdebug: assertions, internal errors, the fatal exit, the error log and
// trace output.  (Provisional: the assertion entry points only; the full
// module replaces this text.)
#pragma once

[[noreturn]] void SsAssertFail(const char* file, int line);
[[noreturn]] void SsAssertFailCode(const char* file, int line, int code);

// ss_assert: an invariant that only a bug can break; always checked.
#define ss_assert(e) ((e) ? (void)0 : SsAssertFail(__FILE__, __LINE__))
// ss_rc_assert: as ss_assert, reporting a code with the failure.
#define ss_rc_assert(e, rc) ((e) ? (void)0 : SsAssertFailCode(__FILE__, __LINE__, (int)(rc)))
// ss_error / ss_rc_error: a place that must never be reached.
#define ss_error SsAssertFail(__FILE__, __LINE__)
#define ss_rc_error(rc) SsAssertFailCode(__FILE__, __LINE__, (int)(rc))
// ss_dassert: a check kept out of optimised builds (hot paths).
#ifdef NDEBUG
#define ss_dassert(e) ((void)0)
#else
#define ss_dassert(e) ss_assert(e)
#endif
