// String-keyed hash table: slots, chains and the entry list.
#include "tovk/hash_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Follows the table's own entry list from its head, which holds the newest key first, whatever
// slots the keys fall in.
std::vector<std::string> entry_keys(const HashTable* t) {
    std::vector<std::string> keys;
    for (const Linked_list* n = t->entries; n; n = n->next)
        keys.push_back(n->item->key);
    return keys;
}

// Counts the overflow chain alone. The item in the slot itself is not included, so a length of 1
// means two keys share the index.
int chain_length(const HashTable* t, int index) {
    int n = 0;
    for (const Linked_list* c = t->overflow_buckets[index]; c; c = c->next)
        ++n;
    return n;
}

TEST(HashTable, HashValues) {
    // The expected values fit weights of 121 and 11 for the two characters: 97 * 121 + 108 * 11 =
    // 12925 for "al", 98 * 121 + 97 * 11 = 12925 for "ba", and 12925 & 0x3ff = 637. The later
    // tests rely on this collision.
    EXPECT_EQ(hash_function("al"), 637);
    EXPECT_EQ(hash_function("ba"), 637);
    EXPECT_EQ(hash_function(""), 0);
    // As a signed char 0xff is -1, which gives -11, or 1013 after masking to ten bits.
    EXPECT_EQ(hash_function("\xff"), (1024 - 11) & 0x3ff) << "characters count as signed";
    for (const char* k : {"phi 2", "dh_byres", "a much longer key with blanks 123"}) {
        EXPECT_GE(hash_function(k), 0);
        EXPECT_LT(hash_function(k), 1024);
    }
}

TEST(HashTable, CollisionOverwriteAndDelete) {
    HashTable* t = create_table(1024);
    CaptureStdout();
    ht_insert(t, "al", "1");
    ht_insert(t, "ba", "2");
    // The warning names the key being inserted, not the one already in the slot.
    EXPECT_EQ(GetCapturedStdout(), "Hash insert Warning: collision .ba.\n");
    // The count is of occupied slots, not of keys: two keys are stored here and it stays 1.
    EXPECT_EQ(t->count, 1);
    EXPECT_EQ(chain_length(t, 637), 1);
    EXPECT_STREQ(ht_search(t, "al"), "1");
    EXPECT_STREQ(ht_search(t, "ba"), "2");
    EXPECT_EQ(ht_search(t, "ab"), nullptr);

    CaptureStdout();
    ht_insert(t, "al", "3");
    EXPECT_EQ(GetCapturedStdout(), "Hash insert Warning: overwriting entry .al.\n");
    EXPECT_STREQ(ht_search(t, "al"), "3");
    // Overwriting replaces the value in place; "al" does not move to the front of the list.
    EXPECT_EQ(entry_keys(t), (std::vector<std::string>{"ba", "al"}));

    CaptureStdout();
    print_table(t);
    print_search(t, "ba");
    print_search(t, "zz");
    EXPECT_EQ(GetCapturedStdout(), "\n-------------------\n"
                                   "Index:637, Key:al, Value:3 => Overflow Bucket => Key:ba, "
                                   "Value:2 \n"
                                   "-------------------\n"
                                   "Key:ba, Value:2\n"
                                   "zz does not exist\n");

    ht_delete(t, "al");
    EXPECT_STREQ(t->items[637]->key, "ba") << "the chain's first entry moves into the slot";
    // With "ba" promoted the chain is empty, and since the slot is still occupied the count stays
    // 1.
    EXPECT_EQ(chain_length(t, 637), 0);
    EXPECT_EQ(t->count, 1);
    EXPECT_STREQ(ht_search(t, "ba"), "2");
    EXPECT_EQ(ht_search(t, "al"), nullptr);
    // Now there is no chain to promote from, so the slot, the count and the entry list all go back
    // to empty.
    ht_delete(t, "ba");
    EXPECT_EQ(t->items[637], nullptr);
    EXPECT_EQ(t->count, 0);
    EXPECT_EQ(t->entries, nullptr);
    ht_delete(t, "ba"); // absent: nothing
    free_table(t);
}

TEST(HashTable, ThreeKeysInOneSlotKeepInsertionOrder) {
    // "al", "ba" and a third key of the same slot, found by search.
    std::string third;
    // Each loop also tests third.empty(), so the first match ends all three.
    for (char a = 'a'; a <= 'z' && third.empty(); ++a)
        for (char b = 'a'; b <= 'z' && third.empty(); ++b)
            for (char c = 'a'; c <= 'z' && third.empty(); ++c) {
                const std::string k{a, b, c};
                if (hash_function(k.c_str()) == 637)
                    third = k;
            }
    ASSERT_FALSE(third.empty());
    HashTable* t = create_table(1024);
    CaptureStdout();
    ht_insert(t, "al", "1");
    ht_insert(t, "ba", "2");
    ht_insert(t, third.c_str(), "3");
    GetCapturedStdout();
    // "al" sits in the slot and the two later keys in the chain, appended at its tail. The
    // assertion stops the test before the pointers below are followed.
    ASSERT_EQ(chain_length(t, 637), 2);
    EXPECT_STREQ(t->overflow_buckets[637]->item->key, "ba");
    EXPECT_STREQ(t->overflow_buckets[637]->next->item->key, third.c_str());
    // Deleting the middle one keeps the rest of the chain in order.
    ht_delete(t, "ba");
    ASSERT_EQ(chain_length(t, 637), 1);
    EXPECT_STREQ(t->overflow_buckets[637]->item->key, third.c_str());
    // The entry list runs the other way from the chain, newest first.
    EXPECT_EQ(entry_keys(t), (std::vector<std::string>{third, "al"}));
    free_table(t);
}

TEST(HashTable, RandomSequenceAgreesWithAMap) {
    std::mt19937 rng(2024);
    // Thirteen letters give 169 keys, few enough for 4000 steps to revisit them, and some share a
    // slot, such as "al" with "ba" and "am" with "bb".
    const std::string alphabet = "abcdefghijklm";
    std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
    std::uniform_int_distribution<int> op(0, 2);
    HashTable* t = create_table(1024);
    std::map<std::string, std::string> model;
    std::vector<std::string> order; // newest first
    CaptureStdout();
    for (int step = 0; step < 4000; ++step) {
        // Braced initialisation evaluates left to right, so the two draws have a fixed order.
        const std::string key{alphabet[pick(rng)], alphabet[pick(rng)]};
        const std::string value = std::to_string(step);
        // Non-null whenever the key is live, because a deletion refills the slot from its chain;
        // the key comparison below depends on that.
        const Ht_item* slot = t->items[hash_function(key.c_str())];
        const bool live = model.count(key) > 0;
        // Two inserts for one delete on average, so the table fills while deletions keep
        // exercising the chains.
        if (op(rng) < 2) {
            // A key live in a chain would get a second entry; the map has no such state.
            if (live && std::string(slot->key) != key)
                continue;
            ht_insert(t, key.c_str(), value.c_str());
            // An overwrite keeps the key's place in the list, so only a new key goes to the front.
            if (!live)
                order.insert(order.begin(), key);
            model[key] = value;
        } else {
            // Also called for absent keys, where the table must stay as it was.
            ht_delete(t, key.c_str());
            if (live) {
                model.erase(key);
                order.erase(std::find(order.begin(), order.end(), key));
            }
        }
        ASSERT_EQ(entry_keys(t), order) << "step " << step;
    }
    GetCapturedStdout();
    for (char a : alphabet)
        for (char b : alphabet) {
            const std::string k{a, b};
            const char* v = ht_search(t, k.c_str());
            if (model.count(k)) {
                ASSERT_NE(v, nullptr) << k;
                EXPECT_EQ(v, model[k]) << k;
            } else {
                EXPECT_EQ(v, nullptr) << k;
            }
        }
    // Recounts the filled slots, since the table's count ignores chained keys.
    int occupied = 0;
    for (int i = 0; i < t->size; ++i)
        occupied += t->items[i] != nullptr;
    EXPECT_EQ(t->count, occupied);
    free_table(t);
}

TEST(HashTable, CapacityBelowTheHashRangeIsRefused) {
    testing::internal::CaptureStderr();
    // Hashes run up to 1023, so a smaller table would be indexed past its end; creation returns
    // null instead, and a search accepts a null table.
    EXPECT_EQ(create_table(16), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("capacity 16 is below"),
              std::string::npos);
    EXPECT_EQ(ht_search(nullptr, "al"), nullptr);
}

} // namespace
