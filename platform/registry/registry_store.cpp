// The registry on Linux: one key tree in memory, shared by every module of
// the process, guarded by one mutex.
#include "platform/registry.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#endif

typedef std::wstring Name;

// Key and value names compare without regard to ASCII case.
Name folded(const Name& name) {
  Name result(name);
  for (WCHAR& c : result)
    if (c >= L'A' && c <= L'Z') c = static_cast<WCHAR>(c - L'A' + L'a');
  return result;
}

struct Value {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Nodes are shared between the tree and open handles. A removed key therefore stays in memory
// while a handle refers to it, and the deleted flag tells resolve to refuse that handle.
struct Node {
  std::map<Name, std::shared_ptr<Node>> children;  // by folded name
  std::map<Name, Value> values;                    // by folded name
  bool deleted = false;
};

// What an HKEY other than a root points to. The Registry allocates it in open, lists it in
// handles_ and frees it in close.
struct OpenKey {
  std::shared_ptr<Node> node;
  REGSAM access;
};

// Splits "A\B\C" into its parts; empty parts are passed over.
std::vector<Name> parts(LPCWSTR path) {
  std::vector<Name> result;
  if (!path) return result;
  Name part;
  // The terminator is handled like a separator so that the last part is stored too. Leading,
  // doubled and trailing backslashes add nothing: "\A\\B\" gives "a" and "b".
  for (const WCHAR* p = path;; ++p) {
    if (*p == L'\\' || *p == L'\0') {
      if (!part.empty()) result.push_back(folded(part));
      part.clear();
      if (*p == L'\0') break;
    } else {
      part.push_back(*p);
    }
  }
  return result;
}

// Decodes UTF-8 one character at a time without rejecting malformed input; a stray continuation
// byte is stored as its own value.
std::wstring widened(const char* utf8) {
  std::wstring result;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p;) {
    unsigned value = *p++;
    int more = value >= 0xF0 ? 3 : value >= 0xE0 ? 2 : value >= 0xC0 ? 1 : 0;
    // Keeps the payload bits of the lead byte. For C3 A9, more is 1, C3 & 1F leaves 3, and the
    // loop below makes (3 << 6) | 29 hex, which is E9 hex.
    if (more) value &= 0x3Fu >> more;
    // A truncated sequence ends at the first byte that is not a continuation. The terminating zero
    // is such a byte, so the loop cannot run past the string.
    for (; more > 0 && (*p & 0xC0) == 0x80; --more) value = (value << 6) | (*p++ & 0x3Fu);
    result.push_back(static_cast<WCHAR>(value));
  }
  return result;
}

// Each public call takes mutex_, turns the HKEY into a node with resolve, or in close looks the
// handle up itself, and then walks the tree. Private helpers do not lock, and mutex_ is not
// recursive, so they must be called with it held; the constructor is the exception, as no other
// thread can see the object yet.
class Registry {
 public:
  Registry() {
    for (int i = 0; i < kRootCount; ++i) roots_[i] = std::make_shared<Node>();
#ifdef AK_REGISTRY_REAL_CODEC_FOLDER
    std::shared_ptr<Node> key = create(roots_[0], parts(L"Software\\RealNetworks\\Preferences\\DT_Codecs"));
    const std::wstring folder = widened(AK_REGISTRY_REAL_CODEC_FOLDER);
    Value& value = key->values[Name()];
    value.type = REG_SZ;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(folder.c_str());
    // The stored size counts the terminator, as REG_SZ data does: a folder of 4 characters takes 5
    // * sizeof(WCHAR) bytes.
    value.data.assign(bytes, bytes + (folder.size() + 1) * sizeof(WCHAR));
#endif
  }

  LSTATUS open(HKEY key, LPCWSTR subKey, REGSAM access, bool create, PHKEY result,
               LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Node> node;
    LSTATUS status = resolve(key, &node);
    if (status != ERROR_SUCCESS) return status;
    const std::vector<Name> path = parts(subKey);
    bool existed = true;
    // An empty path skips the loop and gives a second handle to the same key. Once one part is
    // missing, the later ones are created as well, so existed is false whenever the final key is
    // new.
    for (const Name& part : path) {
      auto child = node->children.find(part);
      if (child == node->children.end()) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        existed = false;
        child = node->children.emplace(part, std::make_shared<Node>()).first;
      }
      node = child->second;
    }
    OpenKey* handle = new OpenKey{node, access};
    handles_.insert(handle);
    *result = reinterpret_cast<HKEY>(handle);
    if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
  }

  LSTATUS query(HKEY key, LPCWSTR valueName, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Node> node;
    LSTATUS status = resolve(key, &node);
    if (status != ERROR_SUCCESS) return status;
    // A NULL name becomes the empty name, which is where the key's default value is stored.
    auto found = node->values.find(folded(valueName ? valueName : L""));
    if (found == node->values.end()) return ERROR_FILE_NOT_FOUND;
    const Value& value = found->second;
    if (type) *type = value.type;
    const DWORD size = static_cast<DWORD>(value.data.size());
    if (data) {
      // The type has already been written at this point, but data is left untouched, so the caller
      // can enlarge its buffer to *dataSize and ask again.
      if (*dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
      }
      std::copy(value.data.begin(), value.data.end(), data);
    }
    if (dataSize) *dataSize = size;
    return ERROR_SUCCESS;
  }

  LSTATUS set(HKEY key, LPCWSTR valueName, DWORD type, const BYTE* data, DWORD size) {
    if (!data && size != 0) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Node> node;
    LSTATUS status = resolve(key, &node, KEY_SET_VALUE);
    if (status != ERROR_SUCCESS) return status;
    // operator[] adds the value when it is new; an existing one has its type and data replaced as
    // a whole.
    Value& value = node->values[folded(valueName ? valueName : L"")];
    value.type = type;
    value.data.assign(data, data + size);
    return ERROR_SUCCESS;
  }

  LSTATUS removeTree(HKEY key, LPCWSTR subKey) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Node> node;
    LSTATUS status = resolve(key, &node);
    if (status != ERROR_SUCCESS) return status;
    const std::vector<Name> path = parts(subKey);
    // With no subkey named, the key itself stays and is not marked, so its handles keep working
    // while those to its descendants are refused.
    if (path.empty()) {
      for (auto& child : node->children) markDeleted(child.second.get());
      node->children.clear();
      node->values.clear();
      return ERROR_SUCCESS;
    }
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      auto child = node->children.find(path[i]);
      if (child == node->children.end()) return ERROR_FILE_NOT_FOUND;
      node = child->second;
    }
    auto last = node->children.find(path.back());
    if (last == node->children.end()) return ERROR_FILE_NOT_FOUND;
    // Marking comes before erase, since erase may drop the last reference to the node. A key later
    // created under the same name is a new node, and handles to the old one stay refused.
    markDeleted(last->second.get());
    node->children.erase(last);
    return ERROR_SUCCESS;
  }

  LSTATUS close(HKEY key) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Roots are not in handles_, so closing one succeeds and changes nothing.
    if (rootIndex(key) >= 0) return ERROR_SUCCESS;
    OpenKey* handle = reinterpret_cast<OpenKey*>(key);
    // Erasing by pointer value tests membership without reading through the handle. Because
    // resolve is not used, a handle to a deleted key can still be closed.
    if (handles_.erase(handle) == 0) return ERROR_INVALID_HANDLE;
    delete handle;
    return ERROR_SUCCESS;
  }

 private:
  static const int kRootCount = 3;

  static int rootIndex(HKEY key) {
    const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(key);
    // Maps the three predefined keys to array slots: 80000002 hex, HKEY_LOCAL_MACHINE, gives 2.
    // Adding a root means raising kRootCount.
    if (value >= 0x80000000u && value < 0x80000000u + kRootCount)
      return static_cast<int>(value - 0x80000000u);
    return -1;
  }

  // The node behind a root or an open handle that grants `needed`.
  LSTATUS resolve(HKEY key, std::shared_ptr<Node>* node, REGSAM needed = 0) {
    const int root = rootIndex(key);
    if (root >= 0) {
      *node = roots_[root];
      return ERROR_SUCCESS;
    }
    OpenKey* handle = reinterpret_cast<OpenKey*>(key);
    // The set lookup must come before any use of handle, which would otherwise read through an
    // arbitrary pointer.
    if (!key || handles_.count(handle) == 0) return ERROR_INVALID_HANDLE;
    // With needed left at 0 this passes for every open handle; roots have returned above and are
    // not tested for access.
    if ((handle->access & needed) != needed) return ERROR_ACCESS_DENIED;
    if (handle->node->deleted) return ERROR_KEY_DELETED;
    *node = handle->node;
    return ERROR_SUCCESS;
  }

  static std::shared_ptr<Node> create(std::shared_ptr<Node> node, const std::vector<Name>& path) {
    for (const Name& part : path) {
      // The reference is into the map, so assigning a new node through it links that node into the
      // tree.
      std::shared_ptr<Node>& child = node->children[part];
      if (!child) child = std::make_shared<Node>();
      node = child;
    }
    return node;
  }

  // Goes through the whole subtree, because a handle may be open on a descendant whose own node
  // would otherwise look alive.
  static void markDeleted(Node* node) {
    node->deleted = true;
    for (auto& child : node->children) markDeleted(child.second.get());
  }

  std::mutex mutex_;
  std::shared_ptr<Node> roots_[kRootCount];
  std::set<OpenKey*> handles_;
};

Registry& registry() {
  // Built on the first call; C++ makes concurrent first callers wait until the constructor has
  // finished.
  static Registry instance;
  return instance;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return registry().open(key, subKey, access, false, result, nullptr);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access,
                        LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  return registry().open(key, subKey, access, true, result, disposition);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
  return registry().query(key, valueName, type, data, dataSize);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data,
                       DWORD dataSize) {
  return registry().set(key, valueName, type, data, dataSize);
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) { return registry().removeTree(key, subKey); }

LSTATUS RegCloseKey(HKEY key) { return registry().close(key); }
