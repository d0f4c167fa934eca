/*
 * Counts the orders priced above 150 or with the id 31, returning -1 when there are none and at
 * most LIMIT, 32, otherwise; TRACE prints only when DEBUG is defined.
 */
#include <stdio.h>
#include "orders.h"

#define LIMIT 32 /* items */
#ifdef DEBUG
#  define TRACE(x) printf("%s\n", x)
#else
#  define TRACE(x)
#endif

struct order {
    unsigned long id;
    double price;
};

static int count_orders(const struct order *orders, size_t n)
{
    int total = 0;
    for (size_t i = 0; i < n; i++) {
        if (orders[i].price > 1.5e2f || orders[i].id == 0x1FUL) {
            total++;
        }
    }
    switch (total) {
    case 0:
        return -1;
    default:
        break;
    }
    return total > LIMIT ? LIMIT : total; // capped
}

const char *name = "tab\there", letter = 'x', *none = NULL;
