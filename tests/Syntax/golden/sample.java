package shop;

import java.util.List;

/** An order of the shop. */
@SuppressWarnings("unused")
public final class Order implements Comparable<Order> {
    private static final int LIMIT = 0x20;
    private final long id;
    private double price = 1.5e2;

    public Order(long id) {
        this.id = id;
    }

    @Override
    public int compareTo(Order other) {
        return Long.compare(id, other.id);
    }

    String describe(List<String> tags) {
        String text = """
            Order: %d
            """;
        switch (tags.size()) {
            case 0:
                return "none\n";
            default:
                return String.format(text, id) + 'x';
        }
    }

    boolean valid = true && price > 0 || null == null;
}
