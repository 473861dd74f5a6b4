// Tasks: units of work posted to a message loop, and the bound member call
// with copied arguments that serves as one.
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

namespace base {

class Task {
 public:
  Task() {}
  virtual ~Task() {}
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  virtual void Run() = 0;
};

class CancelableTask : public Task {
 public:
  // After Cancel, Run does nothing.
  virtual void Cancel() = 0;
};

// A call of `method` on `object` with stored copies of the arguments. The
// task holds no reference on the object: its owner must outlive every queued
// task (the owner stops the thread before it is destroyed). The copies live
// as long as the task, and a method that takes a reference gets one to the
// task's own copy.
template <class T, class Method, class Params>
class RunnableMethod : public CancelableTask {
 public:
  RunnableMethod(T* object, Method method, Params&& params)
      : m_object(object), m_method(method), m_params(std::move(params)) {}

  void Run() override {
    if (!m_object) return;
    std::apply([this](auto&... args) { (m_object->*m_method)(args...); },
               m_params);
  }

  void Cancel() override { m_object = nullptr; }

 private:
  T* m_object;
  Method m_method;
  Params m_params;
};

namespace internal {

template <class T, class Method, class... Params, class... Args>
CancelableTask* makeRunnableMethod(T* object, Method method, Args&&... args) {
  static_assert(sizeof...(Params) == sizeof...(Args),
                "NewRunnableMethod needs one argument per parameter");
  // The arguments are stored as the method's parameter types, converted
  // when the task is made.
  typedef std::tuple<std::decay_t<Params>...> Stored;
  return new RunnableMethod<T, Method, Stored>(
      object, method, Stored(std::forward<Args>(args)...));
}

}  // namespace internal

// NewRunnableMethod(this, &CClass::method, arguments...): the task for a
// posted member call.
template <class T, class C, class R, class... Params, class... Args>
CancelableTask* NewRunnableMethod(T* object, R (C::*method)(Params...),
                                  Args&&... args) {
  return internal::makeRunnableMethod<T, R (C::*)(Params...), Params...>(
      object, method, std::forward<Args>(args)...);
}

template <class T, class C, class R, class... Params, class... Args>
CancelableTask* NewRunnableMethod(T* object, R (C::*method)(Params...) const,
                                  Args&&... args) {
  return internal::makeRunnableMethod<T, R (C::*)(Params...) const, Params...>(
      object, method, std::forward<Args>(args)...);
}

}  // namespace base

// The task names are used unqualified by the code that posts tasks.
using base::CancelableTask;
using base::NewRunnableMethod;
using base::RunnableMethod;
using base::Task;
