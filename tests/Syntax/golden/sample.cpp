/*
 * Declares a Basket that starts with `capacity` value-initialized items, so it is empty only for
 * 0, and describe(), which gives "none" for 0 and otherwise the count followed by " items" and a
 * newline.
 */
#include <string>
#include <vector>

namespace shop {

template <typename T>
class Basket final {
public:
    explicit Basket(std::size_t capacity) : m_items(capacity) {}

    [[nodiscard]] bool empty() const noexcept { return m_items.empty(); }

private:
    std::vector<T> m_items;
};

auto describe(int count) -> std::string
{
    constexpr auto raw = R"(a "raw" \n string)";
    if (count == 0) {
        return "none";
    }
    return std::to_string(count) + " items\n"; // 1'000 max
}

class SHOP_EXPORT Shelf {};
struct RGB {};

} // namespace shop

static_assert(sizeof(char32_t) == 4, "UTF-32");
bool ok = true, missing = nullptr == nullptr;
