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
Worker& g_worker = *new Worker;

void Work() {
    std::unique_lock<std::mutex> held(g_worker.lock);
    for (;;) {
        g_worker.changed.wait(held, [] { return g_worker.data != nullptr; });
        EVP_MD_CTX* context = g_worker.context;
        const void* data = g_worker.data;
        size_t size = g_worker.size;
        held.unlock();
        // SHA-256 through EVP cannot fail once started.
        EVP_DigestUpdate(context, data, size);
        held.lock();
        g_worker.data = nullptr;
        g_worker.changed.notify_all();
    }
}

// Started with every signal blocked, so that SIGINT and SIGTERM reach the
// main thread and interrupt its poll().
bool StartWorker() {
    if (g_worker.running)
        return true;
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    try {
        std::thread(Work).detach();
        g_worker.running = true;
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return g_worker.running;
}

void WaitIdle(std::unique_lock<std::mutex>& held) {
    g_worker.changed.wait(held, [] { return g_worker.data == nullptr; });
}

} // namespace

bool DigestStart(Digest* digest, std::string* error) {
    if (!StartWorker()) {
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

void DigestUpdate(Digest* digest, const void* data, size_t size) {
    if (!digest->context || size == 0)
        return;
    std::unique_lock<std::mutex> held(g_worker.lock);
    WaitIdle(held);
    g_worker.context = digest->context;
    g_worker.data = data;
    g_worker.size = size;
    g_worker.changed.notify_all();
}

std::string DigestFinishHex(Digest* digest) {
    if (!digest->context)
        return "-";
    {
        std::unique_lock<std::mutex> held(g_worker.lock);
        WaitIdle(held);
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
