// String-keyed hash table of the control-file reader: text keys to text values, one slot per
// hash value with an overflow chain, and a list of every live entry, newest first.
#pragma once

#include "lib/export.h"

extern "C" {

// An entry: owned copies of the caller's key and value.
struct Ht_item {
    char* key;
    char* value;
};

// Chain node and entry-list node.
struct Linked_list {
    Ht_item* item;
    Linked_list* next;
};

struct HashTable {
    Ht_item** items;                // [size] slots
    Linked_list** overflow_buckets; // [size] chains
    Linked_list* entries;           // every entry inserted and not deleted, newest first
    int size;                       // capacity
    int count;                      // occupied slots (chain entries are not counted)
};

// Slot index 0..1023 of a key.
KESTRO_EXPORT int hash_function(const char* key);
KESTRO_EXPORT Ht_item* create_item(const char* key, const char* value);
// The hash reaches 1023, so a capacity below 1024 is refused (null, with a message).
KESTRO_EXPORT HashTable* create_table(int size);
KESTRO_EXPORT void free_item(Ht_item* item);
KESTRO_EXPORT void free_table(HashTable* table);
KESTRO_EXPORT Linked_list* handle_collision(HashTable* table, int index, Ht_item* item);
KESTRO_EXPORT void ht_insert(HashTable* table, const char* key, const char* value);
// The stored value, or null.
KESTRO_EXPORT const char* ht_search(const HashTable* table, const char* key);
KESTRO_EXPORT void ht_delete(HashTable* table, const char* key);
KESTRO_EXPORT void print_search(const HashTable* table, const char* key);
KESTRO_EXPORT void print_table(const HashTable* table);
}
