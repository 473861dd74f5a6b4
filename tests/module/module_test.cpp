// Loads the server at run time and drives its exports and class factory.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "encoders/encoder_interfaces.h"
#include "framework/class_list.h"
#include "framework/splitter_interfaces.h"
#include "platform/dshow/strmif.h"
#include "platform/module_loader.h"
#include "tests/module/test_classes.h"

namespace {

// Drives two loadable modules, the server and one with test classes, through the functions they
// export. A Library loads a module and looks up its entry points; a test then asks getClassObject
// for a class factory, lets it create an object and checks results and reference counts.
// canUnloadNow doubles as the leak check, so a test has to release its factories, objects and
// locks before it expects S_OK. OuterUnknown plays the aggregating object, and its counter shows
// whether an object's references are passed outward.
typedef HRESULT(STDMETHODCALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT(STDMETHODCALLTYPE* CanUnloadNowFn)();
typedef void (*RegisterAtExitFn)(AkAtExitCallback, void*);

// Owns the loaded module for its own lifetime. After a failed load the handle and both function
// pointers stay null, so a test must assert on the handle before it calls through them.
struct Library {
  explicit Library(const char* path) {
    handle = platform::LoadModule(path);
    if (!handle) return;
    getClassObject = reinterpret_cast<GetClassObjectFn>(
        platform::GetModuleSymbol(handle, "DllGetClassObject"));
    canUnloadNow =
        reinterpret_cast<CanUnloadNowFn>(platform::GetModuleSymbol(handle, "DllCanUnloadNow"));
  }
  // Objects and factories from the module must be released by now, because their code goes away
  // with it.
  ~Library() {
    if (handle) platform::FreeModule(handle);
  }
  platform::ModuleHandle handle = nullptr;
  GetClassObjectFn getClassObject = nullptr;
  CanUnloadNowFn canUnloadNow = nullptr;
};

// Minimal outer object for aggregation: holds the inner unknown.
struct OuterUnknown : IUnknown {
  // Refuses each interface, so a query that an aggregated object hands outward fails. Tests
  // therefore query the inner unknown.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Only counts: nothing is deleted at 0, since the tests keep this object on the stack. The count
  // starts at 1 for the test itself, and a balanced test ends at 1 again.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;
};

TEST(ServerLibrary, ExportsOnlyTheTwoEntryPoints) {
  Library lib(AK_SERVER_PATH);
  ASSERT_NE(lib.handle, nullptr) << platform::LastModuleError();
  EXPECT_NE(lib.getClassObject, nullptr);
  EXPECT_NE(lib.canUnloadNow, nullptr);
  // These names belong to the inside of the module, among them the mangled name of the base
  // class's object counter, and looking them up must give null.
  for (const char* hidden : {"DllMain", "ClassFactoryTable", "ClassTableGetClassObject",
                             "CoCreateInstance", "_ZN11CBaseObject10m_cObjectsE"})
    EXPECT_EQ(platform::GetModuleSymbol(lib.handle, hidden), nullptr) << hidden;
}

TEST(ServerLibrary, UnknownOrUnbuiltClassIsNotAvailable) {
  Library lib(AK_SERVER_PATH);
  ASSERT_NE(lib.handle, nullptr) << platform::LastModuleError();
  const GUID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  // A non-null start value shows that the failing call itself clears the pointer.
  void* ppv = reinterpret_cast<void*>(1);
  EXPECT_EQ(lib.getClassObject(unknown, IID_IClassFactory, &ppv), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(ppv, nullptr);
  ppv = reinterpret_cast<void*>(1);
  // Here the class is known, but its factory has no IPersist, so the error differs from that of an
  // unknown class. The check below then makes sure that the refused factory is gone.
  EXPECT_EQ(lib.getClassObject(CLSID_AACSplitter, IID_IPersist, &ppv), E_NOINTERFACE);
  EXPECT_EQ(ppv, nullptr);
  EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

// The built rows of the shipped table: filters aggregate and report their
// row's class id (the AAC splitter GUID_NULL), encoders ignore an outer object.
TEST(ServerLibrary, BuiltClassesAnswerAsTheirRowsSay) {
  Library lib(AK_SERVER_PATH);
  ASSERT_NE(lib.handle, nullptr) << platform::LastModuleError();
  OuterUnknown outer;
  struct Case {
    const char* what;
    const CLSID* clsid;
    IUnknown* outer;
    const IID* iid;
    HRESULT expected;
    const CLSID* reported;  // the filter's IPersist class id, or NULL
  } cases[] = {
      {"AAC splitter", &CLSID_AACSplitter, nullptr, &IID_IBaseFilter, S_OK, &GUID_NULL},
      {"AAC decoder", &CLSID_AACDecoder, nullptr, &IID_IBaseFilter, S_OK, &CLSID_AACDecoder},
      {"aggregated splitter", &CLSID_AACSplitter, &outer, &IID_IUnknown, S_OK, nullptr},
      {"aggregated, not IUnknown", &CLSID_AACSplitter, &outer, &IID_IBaseFilter, E_NOINTERFACE,
       nullptr},
      {"encoder", &CLSID_LameEncoder, nullptr, &IID_IEncoder, S_OK, nullptr},
  };
  for (const Case& c : cases) {
    void* factory = nullptr;
    ASSERT_EQ(lib.getClassObject(*c.clsid, IID_IClassFactory, &factory), S_OK) << c.what;
    void* object = nullptr;
    // An aggregated object may only be asked for IUnknown at creation, because the outer object
    // needs the inner unknown to control it. The row that asks for IBaseFilter must fail.
    EXPECT_EQ(static_cast<IClassFactory*>(factory)->CreateInstance(c.outer, *c.iid, &object),
              c.expected)
        << c.what;
    // The factory goes first, so the object has to live on without it.
    static_cast<IUnknown*>(factory)->Release();
    if (!object) continue;
    // Only rows that ask for IBaseFilter may set this, because the cast below takes the void
    // pointer as exactly that interface.
    if (c.reported) {
      // Starts as something other than GUID_NULL, or the splitter's row would pass even if
      // GetClassID wrote nothing.
      CLSID clsid = {1, 1, 1, {1}};
      EXPECT_EQ(static_cast<IBaseFilter*>(object)->GetClassID(&clsid), S_OK) << c.what;
      EXPECT_TRUE(IsEqualGUID(clsid, *c.reported)) << c.what;
    }
    static_cast<IUnknown*>(object)->Release();
  }

  // An encoder made with an outer object is not aggregated.
  void* factory = nullptr;
  ASSERT_EQ(lib.getClassObject(CLSID_LameEncoder, IID_IClassFactory, &factory), S_OK);
  IUnknown* encoder = nullptr;
  ASSERT_EQ(static_cast<IClassFactory*>(factory)->CreateInstance(
                &outer, IID_IUnknown, reinterpret_cast<void**>(&encoder)),
            S_OK);
  static_cast<IUnknown*>(factory)->Release();
  IEncoder* iface = nullptr;
  ASSERT_EQ(encoder->QueryInterface(IID_IEncoder, reinterpret_cast<void**>(&iface)), S_OK);
  // The encoder now holds two references, from creation and from the query. If it were aggregated,
  // the AddRef below would raise the outer count instead of its own.
  const ULONG before = outer.refs;
  iface->AddRef();
  EXPECT_EQ(outer.refs, before);
  iface->Release();
  iface->Release();
  encoder->Release();
  // Covers the table's aggregated cases as well, as they used the same outer object.
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(lib.canUnloadNow(), S_OK) << "every object is gone";
}

// Every class of the list answers by its class id: one the server builds
// makes an object of the list's kind (a splitter answers IBufferingControl,
// a decoder is a filter that does not, an encoder answers IEncoder), one it
// does not build yet is not available.
TEST(ServerLibrary, ListedClassesAreOfTheirKind) {
  Library lib(AK_SERVER_PATH);
  ASSERT_NE(lib.handle, nullptr) << platform::LastModuleError();
  // Classes that are not available are skipped, so without this count the test would pass with
  // nothing checked.
  int built = 0;
  for (const ClassInfo& info : kClassList) {
    SCOPED_TRACE(info.text);
    void* factory = nullptr;
    const HRESULT hr = lib.getClassObject(*info.clsid, IID_IClassFactory, &factory);
    if (hr == CLASS_E_CLASSNOTAVAILABLE) continue;
    ASSERT_EQ(hr, S_OK);
    ++built;
    IUnknown* object = nullptr;
    ASSERT_EQ(static_cast<IClassFactory*>(factory)->CreateInstance(
                  nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)),
              S_OK);
    static_cast<IUnknown*>(factory)->Release();
    // Both answers matter: a decoder must accept IBaseFilter and also refuse the other two
    // interfaces.
    const struct {
      const IID* iid;
      bool expected;
    } answers[] = {
        {&IID_IBaseFilter, info.kind != ClassKind::kEncoder},
        {&IID_IBufferingControl, info.kind == ClassKind::kSplitter},
        {&IID_IEncoder, info.kind == ClassKind::kEncoder},
    };
    for (const auto& a : answers) {
      IUnknown* iface = nullptr;
      EXPECT_EQ(SUCCEEDED(object->QueryInterface(*a.iid, reinterpret_cast<void**>(&iface))),
                a.expected);
      if (iface) iface->Release();
    }
    object->Release();
  }
  EXPECT_GT(built, 0);
  EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

class ClassFactoryTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use the entry points
  // without checking the handle.
  void SetUp() override { ASSERT_NE(lib.handle, nullptr) << platform::LastModuleError(); }
  // Hands the caller a reference to release. It uses EXPECT because ASSERT cannot be used in a
  // function that returns a value; after a failure the result may be null.
  IClassFactory* factory(REFCLSID clsid) {
    void* ppv = nullptr;
    EXPECT_EQ(lib.getClassObject(clsid, IID_IClassFactory, &ppv), S_OK);
    return static_cast<IClassFactory*>(ppv);
  }
  Library lib{AK_TESTCLASSES_PATH};
};

TEST_F(ClassFactoryTest, GetClassObjectTable) {
  struct Case {
    const char* what;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {"known class, IClassFactory", &CLSID_TestFilter, &IID_IClassFactory, S_OK},
      {"known class, IUnknown", &CLSID_TestEncoder, &IID_IUnknown, S_OK},
      {"known class, other interface", &CLSID_TestFilter, &IID_IPersist, E_NOINTERFACE},
      {"row without create function", &CLSID_TestUnbuilt, &IID_IClassFactory,
       CLASS_E_CLASSNOTAVAILABLE},
      {"shipped class id", &CLSID_AACSplitter, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
  };
  // The last row asks for a class of the real server and shows that this module answers from its
  // own table.
  for (const Case& c : cases) {
    void* ppv = reinterpret_cast<void*>(1);
    EXPECT_EQ(lib.getClassObject(*c.clsid, *c.iid, &ppv), c.expected) << c.what;
    if (c.expected == S_OK) {
      ASSERT_NE(ppv, nullptr) << c.what;
      static_cast<IUnknown*>(ppv)->Release();
    } else {
      EXPECT_EQ(ppv, nullptr) << c.what;
    }
  }
  EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

TEST_F(ClassFactoryTest, CreateInstanceTable) {
  OuterUnknown outer;
  struct Case {
    const char* what;
    const CLSID* clsid;
    IUnknown* outer;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {"plain filter, IUnknown", &CLSID_TestFilter, nullptr, &IID_IUnknown, S_OK},
      {"plain filter, IPersist", &CLSID_TestFilter, nullptr, &IID_IPersist, S_OK},
      {"plain filter, unknown interface", &CLSID_TestFilter, nullptr, &IID_ITestEncoder,
       E_NOINTERFACE},
      {"aggregated filter, IUnknown", &CLSID_TestFilter, &outer, &IID_IUnknown, S_OK},
      {"aggregated filter, other interface", &CLSID_TestFilter, &outer, &IID_IPersist,
       E_NOINTERFACE},
      {"encoder with outer, IUnknown", &CLSID_TestEncoder, &outer, &IID_IUnknown, S_OK},
      {"constructor failure", &CLSID_TestFailing, nullptr, &IID_IUnknown, E_FAIL},
  };
  for (const Case& c : cases) {
    // The failing class still gives out a working factory; its error only shows in CreateInstance.
    IClassFactory* f = factory(*c.clsid);
    ASSERT_NE(f, nullptr) << c.what;
    void* ppv = reinterpret_cast<void*>(1);
    EXPECT_EQ(f->CreateInstance(c.outer, *c.iid, &ppv), c.expected) << c.what;
    if (c.expected == S_OK) {
      ASSERT_NE(ppv, nullptr) << c.what;
      static_cast<IUnknown*>(ppv)->Release();
    } else {
      EXPECT_EQ(ppv, nullptr) << c.what;
    }
    // A null result pointer must be refused for each class, even the one whose constructor fails.
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER) << c.what;
    f->Release();
    // No object of a failed creation stays behind.
    EXPECT_EQ(lib.canUnloadNow(), S_OK) << c.what;
  }
  EXPECT_EQ(outer.refs, 1u);
}

TEST_F(ClassFactoryTest, AggregatedObjectForwardsToOuterAndEncoderIgnoresIt) {
  OuterUnknown outer;
  IClassFactory* f = factory(CLSID_TestFilter);
  IUnknown* inner = nullptr;
  ASSERT_EQ(f->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  IPersist* persist = nullptr;
  // The inner unknown answers for itself; its interfaces delegate to the outer.
  ASSERT_EQ(inner->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  // AddRef through IPersist must land on the outer object, so its count rises by exactly one and
  // the object's own count stays out of it.
  ULONG before = outer.refs;
  persist->AddRef();
  EXPECT_EQ(outer.refs, before + 1);
  persist->Release();
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_TestFilter));
  persist->Release();  // the reference the query took, held by the outer
  // Must come after the last use of persist: this drops the only reference the object itself holds
  // and destroys it.
  inner->Release();
  f->Release();

  f = factory(CLSID_TestEncoder);
  IUnknown* encoder = nullptr;
  ASSERT_EQ(f->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&encoder)), S_OK);
  ITestEncoder* iface = nullptr;
  ASSERT_EQ(encoder->QueryInterface(IID_ITestEncoder, reinterpret_cast<void**>(&iface)), S_OK);
  // Read afresh, so the check does not depend on what the filter part left in the count.
  before = outer.refs;
  iface->AddRef();
  EXPECT_EQ(outer.refs, before) << "an encoder is never aggregated";
  iface->Release();
  EXPECT_EQ(iface->Value(), 42);
  iface->Release();
  encoder->Release();
  f->Release();
  EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

TEST_F(ClassFactoryTest, CanUnloadNowFollowsFactoriesObjectsAndLocks) {
  EXPECT_EQ(lib.canUnloadNow(), S_OK);
  IClassFactory* f = factory(CLSID_TestFilter);
  EXPECT_EQ(lib.canUnloadNow(), S_FALSE) << "a live class factory";
  IUnknown* object = nullptr;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  // With the factory gone, the object alone must keep the module in use.
  f->Release();
  EXPECT_EQ(lib.canUnloadNow(), S_FALSE) << "a live object";
  object->Release();
  EXPECT_EQ(lib.canUnloadNow(), S_OK);

  f = factory(CLSID_TestEncoder);
  // Locks belong to the module and not to the factory that took them: they outlast its release,
  // and other factories take them back below. Two locks need two unlocks, which a mere flag would
  // not show.
  EXPECT_EQ(f->LockServer(TRUE), S_OK);
  EXPECT_EQ(f->LockServer(TRUE), S_OK);
  f->Release();
  EXPECT_EQ(lib.canUnloadNow(), S_FALSE) << "locked twice";
  f = factory(CLSID_TestEncoder);
  f->LockServer(FALSE);
  f->Release();
  EXPECT_EQ(lib.canUnloadNow(), S_FALSE) << "locked once";
  f = factory(CLSID_TestEncoder);
  f->LockServer(FALSE);
  f->Release();
  EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

TEST_F(ClassFactoryTest, LockServerCountsFromManyThreads) {
  IClassFactory* f = factory(CLSID_TestEncoder);
  ASSERT_NE(f, nullptr);
  std::vector<std::thread> threads;
  // Eight threads take and return 20000 locks each, 160000 in all. A counter without atomic
  // updates would be likely to lose some and end at a value other than 0.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([f] {
      for (int i = 0; i < 20000; ++i) f->LockServer(TRUE);
      for (int i = 0; i < 20000; ++i) f->LockServer(FALSE);
    });
  }
  // The threads use the factory without a reference of their own, so it may only be released after
  // the join.
  for (std::thread& t : threads) t.join();
  f->Release();
  EXPECT_EQ(lib.canUnloadNow(), S_OK) << "every lock was taken back";
}

// A global, because the callback is a plain function that gets nothing but its parameter. It lives
// in the test program and so can still be read after the module is unloaded.
std::vector<int> g_atExitOrder;
// The parameter is a small number carried in a pointer and is never dereferenced.
void recordAtExit(void* param) { g_atExitOrder.push_back(static_cast<int>(reinterpret_cast<intptr_t>(param))); }

TEST(ModuleEntry, DetachRunsAtExitCallbacksLastFirst) {
  g_atExitOrder.clear();
  // Loaded without a Library, since the test itself must unload the module and look at the order
  // afterwards.
  platform::ModuleHandle handle = platform::LoadModule(AK_TESTCLASSES_PATH);
  ASSERT_NE(handle, nullptr) << platform::LastModuleError();
  auto reg = reinterpret_cast<RegisterAtExitFn>(
      platform::GetModuleSymbol(handle, "AkTestRegisterAtExit"));
  ASSERT_NE(reg, nullptr);
  reg(recordAtExit, reinterpret_cast<void*>(1));
  reg(recordAtExit, reinterpret_cast<void*>(2));
  reg(recordAtExit, reinterpret_cast<void*>(3));
  // Registering must not run anything yet.
  EXPECT_TRUE(g_atExitOrder.empty());
  // The callbacks run inside this call. They do so only if it drops the last reference to the
  // module, so no other handle to it may be open here.
  ASSERT_TRUE(platform::FreeModule(handle));
  EXPECT_EQ(g_atExitOrder, (std::vector<int>{3, 2, 1}));
}

}  // namespace
