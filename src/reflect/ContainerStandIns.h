#pragma once
// TEMPORARY: minimal Array and HashTable used until core/Array.h and
// core/HashTable.h are on main. To be deleted when the real ones land.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/MemoryManager.h"
#include "reflect/NameStandIn.h"

template <class T>
class Array {
 public:
  explicit Array(MemoryCategory category = kMem_Container) : m_category(category) {}
  uint32_t Count() const { return uint32_t(m_v.size()); }
  bool IsEmpty() const { return m_v.empty(); }
  MemoryCategory Category() const { return m_category; }
  uint32_t Add(const T& v) {
    m_v.push_back(v);
    return Count() - 1;
  }
  T* Data() { return m_v.data(); }
  const T* Data() const { return m_v.data(); }
  T& operator[](uint32_t i) { return m_v[i]; }
  const T& operator[](uint32_t i) const { return m_v[i]; }
  T* begin() { return m_v.data(); }
  T* end() { return m_v.data() + m_v.size(); }
  const T* begin() const { return m_v.data(); }
  const T* end() const { return m_v.data() + m_v.size(); }
  void Free() { m_v.clear(); m_v.shrink_to_fit(); }
  bool operator==(const Array& o) const { return m_v == o.m_v; }

 private:
  MemoryCategory m_category;
  std::vector<T> m_v;
};

struct NameKeyHash {
  size_t operator()(const Name& n) const { return n.Hash(); }
};

template <class K, class V, class H = std::hash<K>>
class HashTable {
 public:
  explicit HashTable(MemoryCategory = kMem_Container, uint32_t = 1) {}
  V* Find(const K& k) {
    auto it = m_map.find(k);
    return it == m_map.end() ? nullptr : &it->second;
  }
  const V* Find(const K& k) const {
    auto it = m_map.find(k);
    return it == m_map.end() ? nullptr : &it->second;
  }
  bool Insert(const K& k, const V& v) {
    auto [it, added] = m_map.insert_or_assign(k, v);
    return added;
  }
  uint32_t Count() const { return uint32_t(m_map.size()); }
  void Clear() { m_map.clear(); }

 private:
  std::unordered_map<K, V, H> m_map;
};
