"""Orders of the shop."""
import json
from dataclasses import dataclass

LIMIT = 0x20


@dataclass
class Order:
    id: int
    price: float = 1.5e2

    def describe(self, tags: list[str]) -> str:
        # One line per tag.
        lines = [f"Order {self.id}: {len(tags)} tags\n"]
        for tag in tags:
            if tag is None or not tag:
                continue
            lines.append(r"\d+" + 'tab\there')
        return "".join(lines)


def load(path):
    with open(path) as handle:
        return [Order(**item) for item in json.load(handle)] if path else None
