#pragma once

#include <memory>
#include <utility>

namespace quorvel {

// Tells callbacks that outlive a call whether the object that made them still exists. The owner holds a Liveness
// member and ends it first thing in its destructor; a callback captures `token()` beside `this` and returns early
// once the token reports the owner gone. For objects owned by a shared_ptr, prefer weak_from_this(). Main thread.
class Liveness
{
public:
    class Token
    {
    public:
        Token() = default;

        // Whether the owner still exists.
        explicit operator bool() const { return !m_life.expired(); }

    private:
        friend class Liveness;

        explicit Token(std::weak_ptr<const void> alive)
            : m_life(std::move(alive))
        {}

        std::weak_ptr<const void> m_life;
    };

    Liveness() = default;
    ~Liveness() = default;
    Liveness(const Liveness &) = delete;
    Liveness &operator=(const Liveness &) = delete;

    Token token() const { return Token(m_life); }

    // From here on every token reports the owner gone (call it before the destructor tears anything down).
    void end() { m_life.reset(); }

    // `callback` wrapped so that it does nothing once the owner is gone.
    template <typename Callback>
    auto guard(Callback callback) const
    {
        return [alive = token(), callback = std::move(callback)](auto &&...arguments) {
            if (alive) {
                callback(std::forward<decltype(arguments)>(arguments)...);
            }
        };
    }

private:
    std::shared_ptr<const void> m_life = std::make_shared<char>(0);
};

} // namespace quorvel
