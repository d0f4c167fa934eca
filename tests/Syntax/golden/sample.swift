import Foundation

/// An order of the shop.
@MainActor
final class Order: Identifiable {
    let id: Int
    var price: Double = 1.5e2
    private var tags: [String] = []

    init(id: Int) {
        self.id = id
    }

    func describe() -> String {
        switch tags.count {
        case 0:
            return "none"
        default:
            return "Order \(id) has \(tags.count) tags\n"
        }
    }
}

#if DEBUG
let limit = 0x20
#endif
let missing: Order? = nil
let doubled = [1, 2].map { $0 * 2 }
let pattern = #"a "quoted" \d"#
let `default` = true
