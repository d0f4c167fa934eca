// Fetches the list and renders it.
import { render } from "./view.js";

const LIMIT = 0x20, RATIO = 1.5e3, BIG = 12n;
const pattern = /^[a-z]+\/(\d+)$/gi;

export async function load(url, options = {}) {
  const response = await fetch(`${url}?limit=${LIMIT}`, options);
  if (!response.ok) {
    throw new Error("Request failed:\t" + response.status);
  }
  /* The body is JSON;
     an empty body means no items. */
  const items = (await response.json()) ?? [];
  switch (items.length) {
    case 0:
      return null;
    default:
      return items.filter((item) => pattern.test(item.name) && item.size / 2 > RATIO);
  }
}

class Cache extends Map {
  get(key) { return super.get(key) ?? undefined; }
}
const broken = 'no end
