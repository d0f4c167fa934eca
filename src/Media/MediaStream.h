#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Background.h"
#include "Platform/CancellationToken.h"
#include "Platform/GLibPtr.h"
#include "Platform/MainThread.h"

namespace quorvel {

// A stream of elements produced on a worker thread and delivered, in order, on the thread that runs a GLib
// main context (the main thread by default). The producer gets a publish function and a cancellation token; it
// runs to the end, or until it throws, and the consumer's `finished` handler then receives nothing (a normal end)
// or the exception that stopped it.
//
// The consumer owns the stream. Dropping it (or calling cancel()) cancels the token, and no handler runs after
// that, even for elements that were already queued. The worker is never joined: it notices the token between
// its steps and ends on its own, keeping the state it shares with the stream alive until then.
template <typename Element>
class MediaStream
{
public:
    using Publish = std::function<void(Element)>;
    using Producer = std::function<void(const Publish &publish, const CancellationToken &cancellation)>;

    struct Handlers
    {
        std::function<void(Element)> element;
        std::function<void(std::exception_ptr)> finished;
    };

    MediaStream() = default;

    // Starts the producer at once. `context` is where the handlers run; null means the thread-default context of
    // the calling thread.
    MediaStream(Producer producer, Handlers handlers, GMainContext *context = nullptr)
        : m_state(makeState())
    {
        m_state->context.reset(context ? g_main_context_ref(context) : g_main_context_ref_thread_default());
        m_state->handlers = std::make_shared<Handlers>(std::move(handlers));
        // Where no thread can be had, the producer runs here, and its elements still arrive on later turns.
        Background::run([state = m_state, producer = std::move(producer)] {
            const Publish publish = [&state](Element element) { state->post(std::move(element)); };
            std::exception_ptr failure;
            try {
                producer(publish, state->cancellation);
            } catch (...) {
                failure = std::current_exception();
            }
            state->finish(failure);
        });
    }

    MediaStream(MediaStream &&) noexcept = default;

    MediaStream &operator=(MediaStream &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_state = std::move(other.m_state);
        }
        return *this;
    }

    MediaStream(const MediaStream &) = delete;
    MediaStream &operator=(const MediaStream &) = delete;

    ~MediaStream() { cancel(); }

    // Main thread. Stops listening: the producer is cancelled and no handler runs any more.
    void cancel()
    {
        if (!m_state) {
            return;
        }
        m_state->cancellation.cancel();
        m_state->attached = false;
        // Released here, on the consumer's thread, rather than on the worker when the state goes away. A drain in
        // progress holds its own reference, so a handler that drops its stream is not destroyed while it runs.
        m_state->handlers.reset();
        m_state.reset();
    }

    // Main thread. True once the finished handler has run.
    bool isFinished() const { return m_state && m_state->reported; }

private:
    struct State
    {
        // Worker thread.
        void post(Element element)
        {
            if (cancellation.isCancelled()) {
                return;
            }
            std::lock_guard lock(mutex);
            queue.push_back(std::move(element));
            scheduleDrainLocked();
        }

        // Worker thread.
        void finish(std::exception_ptr failure)
        {
            std::lock_guard lock(mutex);
            end = failure;
            scheduleDrainLocked();
        }

        void scheduleDrainLocked()
        {
            if (drainScheduled) {
                return;
            }
            drainScheduled = true;
            invokeOnContext(
                context.get(), [state = self()] { state->drain(); }, G_PRIORITY_DEFAULT);
        }

        std::shared_ptr<State> self() { return weakSelf.lock(); }

        // Main thread.
        void drain()
        {
            std::deque<Element> elements;
            std::optional<std::exception_ptr> ending;
            {
                std::lock_guard lock(mutex);
                elements.swap(queue);
                ending = end;
                drainScheduled = false;
            }
            const std::shared_ptr<Handlers> current = handlers;
            // Handlers never let an exception reach the main loop; one that escapes ends the delivery.
            try {
                for (auto &element : elements) {
                    if (!attached || !current) {
                        return;
                    }
                    if (current->element) {
                        current->element(std::move(element));
                    }
                }
                if (ending && attached && current && !reported) {
                    reported = true;
                    handlers.reset();
                    if (current->finished) {
                        current->finished(*ending);
                    }
                }
            } catch (...) {
                attached = false;
                cancellation.cancel();
                handlers.reset();
            }
        }

        std::weak_ptr<State> weakSelf;
        GMainContextPtr context;
        CancellationToken cancellation;

        std::mutex mutex; // guards the three members below
        std::deque<Element> queue;
        std::optional<std::exception_ptr> end;
        bool drainScheduled = false;

        // Main thread only.
        std::shared_ptr<Handlers> handlers;
        bool attached = true;
        bool reported = false;
    };

    static std::shared_ptr<State> makeState()
    {
        auto state = std::make_shared<State>();
        state->weakSelf = state;
        return state;
    }

    std::shared_ptr<State> m_state;
};

} // namespace quorvel
