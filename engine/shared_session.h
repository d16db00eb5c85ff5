// The process-wide inference session and its one owner, and the session of
// the model container that ships beside the program.
//
// Jobs share one session; the window lets go of it after each job, so every
// job creates its own. All creation, hand-out and release goes through the
// owner, under a lock: jobs that start together create one session between
// them, and a release never destroys a session that a job still uses (that
// job's hold keeps it alive until it lets go).
#pragma once

#include "sr_params.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <velmora.h>

namespace shared_session {

// A user's hold on a session. A session is destroyed once the owner has let
// go of it and its last hold has ended.
using Hold = std::shared_ptr<SrSession>;

// The shared session, or, when there is none, a new one made by `create`
// (which returns null with err set when it fails; null then comes back).
// One creation runs at a time; the callers waiting meanwhile get its
// session. A creation that a release overtakes serves its own caller only.
Hold getOrCreate(const std::function<SrSession*(std::string& err)>& create, std::string& err);

// Makes `session` the shared one (the owner takes it over; null for none)
// and lets go of the one before, as release() does. For tests and benchmarks
// that bring a model of their own.
void install(SrSession* session);

// Lets go of the shared session, so that the next getOrCreate creates a new
// one. The session is destroyed here when no job holds it (true: no session
// remains); otherwise its last holder destroys it when it lets go (false).
bool release();

// A session of the model container in the Resources folder beside the
// program, made for `job` (its gpu flag, model parameters and scene-change
// value): the container is checked against the build's digest and decrypted
// in memory only; the decrypted model is wiped on every way out. Null with
// err set on failure.
//
// Creating a session takes memory of its own (the runtime's threads and its
// copy of the model): a creation that would not fit is refused with the
// program's text, as is one that runs out of memory.
SrSession* openShippedModel(const SRParams& job, std::string& err);

// How a job runs the model: once on a still picture, or frame after frame,
// each following frame blended with the previous result (which takes more).
enum class Runs { Still, Video };

// The memory that the runs of a job add to the process beside the step's
// buffers (SuperResolver::stepMemory): the session's arena and working
// buffers, as the build measured them for the shipped model; 0 for a model
// that was not measured (one a test or benchmark brings).
uint64_t runMemory(SrSession* session, Runs runs);

} // namespace shared_session
