// One platform thread running one body function. The record is placed by the
// caller, bound to an environment and takes no arena memory.
#ifndef ZUL_PLIX_CONCURRENT_THREAD_H
#define ZUL_PLIX_CONCURRENT_THREAD_H

#include <pthread.h>

#include <cstdint>

#include "core/environment.h"

namespace zul_plix {
struct Thread;
}

extern "C" {
// The body of a thread: takes the argument pointer, returns a result code.
typedef int32_t (*zul_plix_ThreadBody)(void* arg);
// The join operation stored in a started thread.
typedef int32_t (*zul_plix_ThreadJoinFunc)(zul_plix::Thread* thread, int32_t* resultOut);
}

namespace zul_plix {

struct Thread {
    Environment* env;              // kept for symmetry with the other records
    zul_plix_ThreadJoinFunc join;  // null while not started; doubles as the started flag
    pthread_t handle;              // platform thread; 0 when none
    int32_t result;                // value returned by the body (0 until it ends)
    zul_plix_ThreadBody body;
    void* arg;
};

}  // namespace zul_plix

extern "C" {
ZUL_PLIX_EXPORT int32_t zul_plix_Thread_getBufferSize(void);
ZUL_PLIX_EXPORT int32_t zul_plix_ThreadImpl_getBufferSize(void);
ZUL_PLIX_EXPORT int32_t zul_plix_construct_Thread(zul_plix::Thread* thread, zul_plix::Environment* env);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_Thread(zul_plix::Thread* thread);
ZUL_PLIX_EXPORT int32_t zul_plix_Thread_start(zul_plix::Thread* thread, zul_plix_ThreadBody body, void* arg);
ZUL_PLIX_EXPORT int32_t zul_plix_ThreadImpl_start(zul_plix::Thread* thread, zul_plix_ThreadBody body, void* arg);
// Platform entry of a started thread: runs the body on the record's argument
// and stores its result; the platform exit value is null.
ZUL_PLIX_EXPORT void* zul_plix_ThreadImpl_runBody(void* thread);
// Joins and clears the join operation on success. A thread never started gives
// 0 and leaves resultOut untouched.
ZUL_PLIX_EXPORT int32_t zul_plix_Thread_join2(zul_plix::Thread* thread, int32_t* resultOut);
ZUL_PLIX_EXPORT int32_t zul_plix_ThreadImpl_join(zul_plix::Thread* thread, int32_t* resultOut);
// Join code ORed with the body's result.
ZUL_PLIX_EXPORT int32_t zul_plix_Thread_join(zul_plix::Thread* thread);
// Identity of the calling thread.
ZUL_PLIX_EXPORT uintptr_t zul_plix_Thread_getId(void);
ZUL_PLIX_EXPORT uintptr_t zul_plix_ThreadImpl_getId(void);
}

#endif
