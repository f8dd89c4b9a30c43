// SPDX-License-Identifier: Apache-2.0

// Clang's thread-safety annotations, empty under other compilers.

#ifndef QARV_BASE_THREAD_ANNOTATIONS_H_
#define QARV_BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
// Under Clang each macro becomes the matching attribute, which -Wthread-safety checks. Under other
// compilers it expands to nothing, so annotated code builds unchanged.
#define QARV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QARV_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QARV_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QARV_THREAD_ANNOTATION(scoped_lockable)
// GUARDED_BY names the capability that must be held to touch a member. PT_GUARDED_BY does the same
// for the data a pointer member points to, not the pointer itself.
#define GUARDED_BY(x) QARV_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QARV_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) QARV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) QARV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) QARV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QARV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) QARV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QARV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) QARV_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// EXCLUDES requires the caller not to hold the capability, as for a function that takes it itself.
// NO_THREAD_SAFETY_ANALYSIS turns the check off for one function.
#define EXCLUDES(...) QARV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS QARV_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // QARV_BASE_THREAD_ANNOTATIONS_H_
