/*
 * Runs a body function on a pthread and brings its result code back through the join. The checked
 * calls test arguments and state, then hand over to the platform calls. The join pointer carries
 * the state: a successful start sets it, a second start is refused while it is set, and join2
 * clears it so that the record can be started again. The running thread reads body and arg from
 * the record and writes result into it, so the record must stay in place until the join returns.
 */
#include "concurrent/thread.h"

#include <cstring>

#include "core/result.h"

using namespace zul_plix_result;
using zul_plix::Thread;

extern "C" {

int32_t zul_plix_ThreadImpl_getBufferSize(void) { return 0; }

int32_t zul_plix_Thread_getBufferSize(void) { return zul_plix_ThreadImpl_getBufferSize(); }

int32_t zul_plix_construct_Thread(Thread* thread, zul_plix::Environment* env) {
    if (thread == nullptr) {
        return kInvalidArgument;
    }
    std::memset(static_cast<void*>(thread), 0, sizeof(Thread));
    thread->env = env;
    return kOk;
}

void* zul_plix_ThreadImpl_runBody(void* arg) {
    Thread* thread = static_cast<Thread*>(arg);
    thread->result = thread->body(thread->arg);
    return nullptr;
}

int32_t zul_plix_ThreadImpl_start(Thread* thread, zul_plix_ThreadBody body, void* arg) {
    // Stored before pthread_create, because the new thread may read body and arg, and even store
    // its result, before that call returns.
    thread->body = body;
    thread->arg = arg;
    thread->result = 0;
    pthread_t handle;
    if (pthread_create(&handle, nullptr, zul_plix_ThreadImpl_runBody, thread) != 0) {
        return kSystemFailure;
    }
    thread->handle = handle;
    // Set only after the thread exists, so a failed start leaves the record ready for another try.
    thread->join = zul_plix_ThreadImpl_join;
    return kOk;
}

int32_t zul_plix_Thread_start(Thread* thread, zul_plix_ThreadBody body, void* arg) {
    if (thread == nullptr || body == nullptr) {
        return kInvalidArgument;
    }
    if (thread->join != nullptr) {
        return kInvalidState;
    }
    return zul_plix_ThreadImpl_start(thread, body, arg);
}

int32_t zul_plix_ThreadImpl_join(Thread* thread, int32_t* resultOut) {
    if (thread->handle == 0) {
        if (resultOut != nullptr) {
            *resultOut = 0;
        }
        return kOk;
    }
    if (pthread_join(thread->handle, nullptr) != 0) {
        if (resultOut != nullptr) {
            *resultOut = thread->result;
            return kSystemFailure;
        }
        return orResult(kSystemFailure, thread->result);
    }
    thread->handle = 0;
    if (resultOut != nullptr) {
        *resultOut = thread->result;
        return kOk;
    }
    return thread->result;
}

int32_t zul_plix_Thread_join2(Thread* thread, int32_t* resultOut) {
    if (thread == nullptr) {
        return kInvalidArgument;
    }
    if (thread->join == nullptr) {
        return kOk;
    }
    int32_t r = thread->join(thread, resultOut);
    if (r != 0) {
        return r;
    }
    thread->join = nullptr;
    return kOk;
}

int32_t zul_plix_Thread_join(Thread* thread) {
    int32_t result = 0;
    // The local result keeps the body's code out of join2's return value, so a body that ended
    // with an error still gets its join operation cleared.
    int32_t r = zul_plix_Thread_join2(thread, &result);
    if (result != 0) {
        r = orResult(r, result);
    }
    return r;
}

int32_t zul_plix_destruct_Thread(Thread* thread) {
    if (thread == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = zul_plix_Thread_join(thread);
    if (r != 0) {
        return r;
    }
    std::memset(static_cast<void*>(thread), 0, sizeof(Thread));
    return kOk;
}

uintptr_t zul_plix_ThreadImpl_getId(void) { return static_cast<uintptr_t>(pthread_self()); }

uintptr_t zul_plix_Thread_getId(void) { return zul_plix_ThreadImpl_getId(); }

}  // extern "C"
