#include "digest.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <openssl/evp.h>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace {

// The worker hashes one hand-off at a time; it lives as long as the
// printer.
struct Worker {
    std::mutex lock;
    std::condition_variable changed;
    EVP_MD_CTX* context = nullptr; // what the pending bytes go into
    const void* data = nullptr;    // pending bytes, nullptr: none
    size_t size = 0;
    bool running = false;
};

// Never destroyed: the thread still waits on it when the printer exits.
Worker& worker = *new Worker;

void work() {
    std::unique_lock<std::mutex> held(worker.lock);
    for (;;) {
        worker.changed.wait(held, [] { return worker.data != nullptr; });
        EVP_MD_CTX* context = worker.context;
        const void* data = worker.data;
        size_t size = worker.size;
        held.unlock();
        // SHA-256 through EVP cannot fail once started.
        EVP_DigestUpdate(context, data, size);
        held.lock();
        worker.data = nullptr;
        worker.changed.notify_all();
    }
}

// Started with every signal blocked, so that SIGINT and SIGTERM reach the
// main thread and interrupt its poll().
bool start_worker() {
    if (worker.running)
        return true;
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    try {
        std::thread(work).detach();
        worker.running = true;
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return worker.running;
}

void wait_idle(std::unique_lock<std::mutex>& held) {
    worker.changed.wait(held, [] { return worker.data == nullptr; });
}

} // namespace

bool digest_start(Digest* digest, std::string* error) {
    if (!start_worker()) {
        *error = "cannot start the digest's worker thread";
        return false;
    }
    digest->context = EVP_MD_CTX_new();
    if (digest->context && EVP_DigestInit_ex(digest->context, EVP_sha256(), nullptr) == 1)
        return true;
    EVP_MD_CTX_free(digest->context);
    digest->context = nullptr;
    *error = "cannot start a SHA-256 digest (libcrypto)";
    return false;
}

void digest_update(Digest* digest, const void* data, size_t size) {
    if (!digest->context || size == 0)
        return;
    std::unique_lock<std::mutex> held(worker.lock);
    wait_idle(held);
    worker.context = digest->context;
    worker.data = data;
    worker.size = size;
    worker.changed.notify_all();
}

std::string digest_finish_hex(Digest* digest) {
    if (!digest->context)
        return "-";
    {
        std::unique_lock<std::mutex> held(worker.lock);
        wait_idle(held);
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(digest->context, value, &size);
    EVP_MD_CTX_free(digest->context);
    digest->context = nullptr;
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; i++) {
        text += HEX[value[i] >> 4];
        text += HEX[value[i] & 15];
    }
    return text;
}
