// Ordered (name, value) tag lists: CTagList holds narrow text converted by
// its owner's rule, CWideTagList the host's wide text as given. Names are
// compared exactly, so they are case-sensitive.
#pragma once

#include <string>
#include <utility>
#include <vector>

template <class String>
class CTagListBase {
 public:
  typedef std::pair<String, String> Pair;

  int size() const { return static_cast<int>(m_pairs.size()); }
  // A copy of pair i; two empty strings when i is out of range.
  Pair getAt(int i) const { return inRange(i) ? m_pairs[static_cast<size_t>(i)] : Pair(); }

 protected:
  void setPair(String name, String value) {
    for (Pair& pair : m_pairs) {
      if (pair.first == name) {
        pair.second = std::move(value);
        return;
      }
    }
    m_pairs.emplace_back(std::move(name), std::move(value));
  }
  void setPairAt(int i, String name, String value) {
    if (inRange(i)) m_pairs[static_cast<size_t>(i)] = Pair(std::move(name), std::move(value));
  }
  void appendPair(String name, String value) {
    m_pairs.emplace_back(std::move(name), std::move(value));
  }

 private:
  bool inRange(int i) const { return i >= 0 && i < size(); }
  std::vector<Pair> m_pairs;
};

class CTagList : public CTagListBase<std::string> {
 public:
  // How the owner turns wide text into narrow text (never given NULL).
  typedef std::string (*Narrower)(const wchar_t* text);
  explicit CTagList(Narrower narrow) : m_narrow(narrow) {}

  // Replaces the value of the first pair named `name`, else appends the
  // pair. A NULL text counts as empty.
  void set(const wchar_t* name, const wchar_t* value);
  void setAt(int i, const wchar_t* name, const wchar_t* value);
  void append(const wchar_t* name, const wchar_t* value);

 private:
  std::string narrow(const wchar_t* text) const;
  Narrower m_narrow;
};

class CWideTagList : public CTagListBase<std::wstring> {
 public:
  void set(const wchar_t* name, const wchar_t* value);
  void setAt(int i, const wchar_t* name, const wchar_t* value);
  void append(const wchar_t* name, const wchar_t* value);
};
