// Linked into the tests only when they are built with ThreadSanitizer.
//
// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): the child runs on this
// process's memory, and even on the calling thread's state, until it executes the program.
// ThreadSanitizer's clone interceptor treats every child as a forked copy and marks the shared
// state "forked, multi-threaded" from inside it, so the parent afterwards ignores its own locks
// (false races) and dies at its next thread start. A child that shares memory goes straight to
// the C library here; every other clone still passes through the sanitizer.
#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

namespace {

using CloneFn = int (*)(int (*)(void *), void *, int, void *, ...);

CloneFn sanitizerClone()
{
    return CloneFn(dlsym(RTLD_NEXT, "clone"));
}

CloneFn libcClone()
{
    void *libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    return libc ? CloneFn(dlsym(libc, "clone")) : nullptr;
}

} // namespace

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list ap;
    va_start(ap, arg);
    pid_t *parentTid = va_arg(ap, pid_t *);
    void *tls = va_arg(ap, void *);
    pid_t *childTid = va_arg(ap, pid_t *);
    va_end(ap);
    static const CloneFn sanitizer = sanitizerClone();
    static const CloneFn libc = libcClone();
    const CloneFn target = (flags & CLONE_VM) && libc ? libc : sanitizer;
    return target(fn, stack, flags, arg, parentTid, tls, childTid);
}
