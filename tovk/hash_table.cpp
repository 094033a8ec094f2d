/*
 * A string-to-string table with 1024 reachable slots, each with a linked list for keys that
 * collide. ht_insert copies key and value into an item that the table owns through its slot or
 * that slot's overflow list, while the separate entries list only refers to items. An overflow
 * list is in use only while its slot is occupied; ht_delete keeps this true by moving the first
 * overflow item into a vacated slot, and ht_search relies on it to stop at an empty one.
 */
#include "tovk/hash_table.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int hash_slots = 1024;

char* copy_text(const char* s) {
    const std::size_t n = std::strlen(s);
    char* out = new char[n + 1];
    std::memcpy(out, s, n + 1);
    return out;
}

// Drops the node holding `item` from the entry list.
void unlist(HashTable* table, const Ht_item* item) {
    // Walks the links themselves rather than the nodes, so removing the first node needs no
    // special case. Items are matched by address, and the item itself is left for the caller to
    // free.
    for (Linked_list** p = &table->entries; *p; p = &(*p)->next)
        if ((*p)->item == item) {
            Linked_list* gone = *p;
            *p = gone->next;
            delete gone;
            return;
        }
}

// Adds at the front, so the list runs from the newest item to the oldest.
void push_entry(HashTable* table, Ht_item* item) {
    table->entries = new Linked_list{item, table->entries};
}

} // namespace

extern "C" {

// The mask keeps the result between 0 and 1023 after each character, and an empty key gives 0. "A"
// gives 65 * 11 = 715; "AB" gives (715 + 66) * 11 = 8591, which masks to 399, whereas "BA" gives
// 509. The cast to signed char makes bytes above 127 hash alike whether plain char is signed or
// not.
int hash_function(const char* key) {
    unsigned long h = 0;
    for (const char* c = key; *c; ++c)
        h = ((h + static_cast<unsigned long>(static_cast<long>(static_cast<signed char>(*c)))) *
             11) &
            0x3ff;
    return static_cast<int>(h);
}

Ht_item* create_item(const char* key, const char* value) {
    return new Ht_item{copy_text(key), copy_text(value)};
}

HashTable* create_table(int size) {
    // The hash is used as an index with no reduction by size, so a smaller array would be overrun.
    // A larger one is accepted, but its slots from 1024 up stay empty.
    if (size < hash_slots) {
        std::fprintf(stderr, "create_table: capacity %d is below the %d slots the hash reaches\n",
                     size, hash_slots);
        return nullptr;
    }
    auto* t = new HashTable;
    t->size = size;
    t->count = 0;
    t->entries = nullptr;
    // The trailing parentheses set the pointers to null, which is how the other functions
    // recognise an empty slot or list.
    t->items = new Ht_item*[size]();
    t->overflow_buckets = new Linked_list*[size]();
    return t;
}

void free_item(Ht_item* item) {
    if (!item)
        return;
    delete[] item->key;
    delete[] item->value;
    delete item;
}

void free_table(HashTable* table) {
    if (!table)
        return;
    for (int i = 0; i < table->size; ++i) {
        free_item(table->items[i]);
        for (Linked_list* n = table->overflow_buckets[i]; n;) {
            Linked_list* next = n->next;
            free_item(n->item);
            delete n;
            n = next;
        }
    }
    // Only the nodes are deleted here, because their items were already freed through the slots
    // and overflow lists.
    for (Linked_list* n = table->entries; n;) {
        Linked_list* next = n->next;
        delete n;
        n = next;
    }
    delete[] table->items;
    delete[] table->overflow_buckets;
    delete table;
}

// Appends at the tail, so a bucket keeps insertion order and the oldest collision is the one
// promoted when the slot's item is deleted.
Linked_list* handle_collision(HashTable* table, int index, Ht_item* item) {
    auto* node = new Linked_list{item, nullptr};
    Linked_list** p = &table->overflow_buckets[index];
    while (*p)
        p = &(*p)->next;
    *p = node;
    return node;
}

void ht_insert(HashTable* table, const char* key, const char* value) {
    if (!table)
        return;
    Ht_item* item = create_item(key, value);
    const int index = hash_function(key);
    Ht_item* slot = table->items[index];
    if (!slot) {
        if (table->count == table->size) {
            std::printf("Insert Error: Hash Table is full\n");
            free_item(item);
            return;
        }
        table->items[index] = item;
        // count is the number of occupied slots; items in overflow lists are not included.
        table->count++;
    } else if (std::strcmp(slot->key, key) == 0) {
        std::printf("Hash insert Warning: overwriting entry .%s.\n", key);
        delete[] slot->value;
        // The slot's item takes over the new value text, and the null stops free_item from
        // deleting it as well. The early return skips push_entry, as the slot's item is already in
        // the entry list.
        slot->value = item->value;
        item->value = nullptr;
        free_item(item);
        return;
    } else {
        std::printf("Hash insert Warning: collision .%s.\n", key);
        handle_collision(table, index, item);
    }
    push_entry(table, item);
}

// The returned text belongs to the table and is valid only until that entry is overwritten or
// deleted, or the table is freed.
const char* ht_search(const HashTable* table, const char* key) {
    if (!table)
        return nullptr;
    const int index = hash_function(key);
    const Ht_item* slot = table->items[index];
    if (!slot)
        return nullptr;
    if (std::strcmp(slot->key, key) == 0)
        return slot->value;
    for (const Linked_list* n = table->overflow_buckets[index]; n; n = n->next)
        if (std::strcmp(n->item->key, key) == 0)
            return n->item->value;
    return nullptr;
}

void ht_delete(HashTable* table, const char* key) {
    if (!table)
        return;
    const int index = hash_function(key);
    Ht_item* slot = table->items[index];
    if (!slot)
        return;
    if (std::strcmp(slot->key, key) == 0) {
        // The entry list must let go of the item before it is freed, or it would keep a dangling
        // pointer.
        unlist(table, slot);
        free_item(slot);
        Linked_list* head = table->overflow_buckets[index];
        if (!head) {
            table->items[index] = nullptr;
            table->count--;
        } else {
            // Only the node is deleted; its item moves into the slot and keeps its place in the
            // entry list. The slot stays occupied, so count does not change.
            table->items[index] = head->item;
            table->overflow_buckets[index] = head->next;
            delete head;
        }
        return;
    }
    for (Linked_list** p = &table->overflow_buckets[index]; *p; p = &(*p)->next)
        if (std::strcmp((*p)->item->key, key) == 0) {
            Linked_list* gone = *p;
            *p = gone->next;
            unlist(table, gone->item);
            free_item(gone->item);
            delete gone;
            return;
        }
}

void print_search(const HashTable* table, const char* key) {
    const char* v = ht_search(table, key);
    if (v)
        std::printf("Key:%s, Value:%s\n", key, v);
    else
        std::printf("%s does not exist\n", key);
}

// Lists items by slot index, not by insertion order. A null table prints just the two rules.
void print_table(const HashTable* table) {
    std::printf("\n-------------------\n");
    for (int i = 0; table && i < table->size; ++i) {
        const Ht_item* slot = table->items[i];
        if (!slot)
            continue;
        std::printf("Index:%d, Key:%s, Value:%s", i, slot->key, slot->value);
        if (table->overflow_buckets[i]) {
            std::printf(" => Overflow Bucket => ");
            for (const Linked_list* n = table->overflow_buckets[i]; n; n = n->next)
                std::printf("Key:%s, Value:%s ", n->item->key, n->item->value);
        }
        std::printf("\n");
    }
    std::printf("-------------------\n");
}
}
