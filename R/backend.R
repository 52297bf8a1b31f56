# Where tasks run: in this process, on local workers, on a `parallel`
# cluster on any hosts, or as futures under the user's plan. A backend runs
# the tasks it is given with a task function and the data they share, and
# hands each result to the caller's `done()`; it retries a task whose
# worker failed and knows nothing of what the tasks compute. Everything
# above it (enumeration, chains, given configurations) calls it; it calls
# nothing of theirs.

# ---- Workers ------------------------------------------------------------------

# The library quillmoor was loaded from, so that workers load the same copy
# even when it is not on their default library path.
package_library <- function() {
  dirname(getNamespaceInfo("quillmoor", "path"))
}

# Runs on a worker before anything of quillmoor reaches it: puts the master's
# library first on the library path and loads the package from it. Returns ""
# or the reason it failed. Its environment is the base namespace, so that it
# travels to a worker that cannot load quillmoor yet.
worker_load <- function(lib, paths) {
  .libPaths(unique(c(lib, paths)))
  tryCatch({
    loadNamespace("quillmoor", lib.loc = lib)
    ""
  }, error = function(e) conditionMessage(e))
}
environment(worker_load) <- baseenv()

# Loads quillmoor on every worker of the cluster; an error names the workers
# that could not and why.
prepare_workers <- function(cl, lib = package_library()) {
  check_loaded(unlist(parallel::clusterCall(cl, worker_load, lib, .libPaths())), lib)
  invisible(cl)
}

# Stops naming the workers whose status (from worker_load) says they could not
# load quillmoor.
check_loaded <- function(status, lib) {
  bad <- which(nzchar(status))
  if (length(bad) > 0L) {
    stop(sprintf("worker%s %s could not load quillmoor from the library '%s': %s",
                 if (length(bad) > 1L) "s" else "", paste(bad, collapse = ", "), lib,
                 status[bad[1L]]), call. = FALSE)
  }
  invisible(NULL)
}

# worker_load and the storing of a search's shared data in one call: loads
# quillmoor, then keeps `payload` (the shared data, serialized once on the
# master for all workers) under `key`. Returns "" or the reason it failed.
# worker_load travels with it in its environment.
worker_prepare <- function(lib, paths, key, payload) {
  status <- worker_load(lib, paths)
  if (nzchar(status)) return(status)
  tryCatch({
    get("worker_put", envir = asNamespace("quillmoor"))(key, unserialize(payload))
    ""
  }, error = function(e) conditionMessage(e))
}
environment(worker_prepare) <- list2env(list(worker_load = worker_load), parent = baseenv())

# What each worker keeps between the tasks of one search: the shared part of
# the tasks (the space's data), sent once per worker under a key.
worker_store <- new.env(parent = emptyenv())

worker_put <- function(key, value) {
  assign(key, value, envir = worker_store)
  invisible(TRUE)
}

worker_drop <- function(key) {
  if (exists(key, envir = worker_store, inherits = FALSE)) {
    rm(list = key, envir = worker_store)
  }
  invisible(TRUE)
}

# Runs one task on a worker: `fun` is a function or the name of one of
# quillmoor's.
worker_run <- function(fun, task, key) {
  if (is.character(fun)) fun <- get(fun, envir = asNamespace("quillmoor"))
  fun(task, get(key, envir = worker_store))
}

# What a task's call sends in place of worker_run: a function that finds
# worker_run on the worker. A closure is serialized with every call, and
# worker_run's byte code is ten times the size of this one (32 against 7
# microseconds per call on the master, for hundreds of calls per search).
# The task comes first, as R's load balancing passes it, and the task
# function goes by a name other than `fun`, clusterApplyLB's own argument.
worker_entry <- function() {
  entry <- function(task, task_fun, key) {
    get("worker_run", envir = asNamespace("quillmoor"))(task_fun, task, key)
  }
  environment(entry) <- baseenv()
  entry
}

# ---- Backends -----------------------------------------------------------------

# Most local worker processes a count in `cluster` may start: twice the cores
# (at least 8); larger or remote clusters are passed as cluster objects.
max_local_workers <- function() {
  cores <- if (requireNamespace("parallel", quietly = TRUE)) parallel::detectCores() else NA
  as.integer(max(8, 2 * cores, na.rm = TRUE))
}

check_cluster <- function(cluster) {
  if (is.null(cluster) || inherits(cluster, "cluster")) {
    return(invisible(cluster))
  }
  if (identical(cluster, "future")) {
    if (!requireNamespace("future", quietly = TRUE)) {
      arg_stop("cluster", "is \"future\", which needs the future package; install it ",
               "with install.packages(\"future\")")
    }
    return(invisible(cluster))
  }
  if (is.character(cluster)) {
    arg_stop("cluster", "must be a number of local workers, a parallel cluster or ",
             "\"future\", not \"", cluster[1L], "\"")
  }
  check_count(cluster, "cluster", min = 1, max = max_local_workers(),
              max_hint = "local workers (twice the cores); pass a parallel cluster for more")
  invisible(cluster)
}

# Runs `fun(backend)` on the backend that `cluster` names: in this process
# (NULL), the given `parallel` cluster (reused, left running), local workers
# started for the call (a count) or the future framework ("future").
with_backend <- function(cluster, fun) {
  if (is.null(cluster)) {
    return(fun(list(type = "process")))
  }
  if (identical(cluster, "future")) {
    check_future_plan()
    # A batchtools plan the search submits to itself (batch_plan()), read
    # once for the backend.
    batch <- batch_plan()
    if (is.character(batch)) {
      message("quillmoor submits this search's jobs one future at a time, since it cannot ",
              "submit them itself under this plan: ", batch)
    }
    if (!is.list(batch)) batch <- NULL
    return(fun(list(type = "future", n = future_workers(), batch = batch,
                    cpus = if (is.null(batch)) 1L else batch_cpus(batch$resources))))
  }
  if (!requireNamespace("parallel", quietly = TRUE)) {
    arg_stop("cluster", "needs the parallel package")
  }
  if (inherits(cluster, "cluster")) {
    # Its workers load quillmoor with the data of the first tasks.
    return(fun(list(type = "cluster", cl = cluster, own = FALSE)))
  }
  n_workers <- check_cluster(cluster)
  cl <- local_cluster(n_workers)
  # Workers started in place of ones that died, ended with the others.
  started <- new.env(parent = emptyenv())
  started$cl <- list()
  on.exit({
    for (c in c(list(cl), started$cl)) {
      try(parallel::stopCluster(c), silent = TRUE)
      for (node in c) try(close(node$con), silent = TRUE)
    }
  }, add = TRUE)
  prepare_workers(cl)
  pids <- unlist(parallel::clusterCall(cl, Sys.getpid))
  fun(list(type = "cluster", cl = cl, own = TRUE, pids = pids, started = started))
}

# A local worker in place of one of a cluster started for the call that
# died: quillmoor loaded and the shared data (`payload`, serialized) stored
# under `key`. Returns the node and its process id, or NULL if it could not
# be started.
replace_worker <- function(backend, key, payload) {
  new <- tryCatch(local_cluster(1L), error = function(e) NULL)
  if (is.null(new)) return(NULL)
  backend$started$cl <- c(backend$started$cl, list(new))
  lib <- package_library()
  status <- tryCatch(unlist(parallel::clusterCall(new, worker_prepare, lib, .libPaths(), key,
                                                  payload)),
                     error = function(e) conditionMessage(e))
  if (!identical(status, "")) return(NULL)
  pid <- tryCatch(unlist(parallel::clusterCall(new, Sys.getpid)), error = function(e) NA)
  list(node = new[[1L]], pid = pid)
}

# Local worker processes, whose sockets send without delay (TCP_NODELAY) at
# both ends: a task's result is sent in small writes, and a small write
# waits for the acknowledgement of the one before, which the other end may
# hold back for up to 40 ms when it has nothing to send (at the end of a
# search, or while this process works between results).
local_cluster <- function(n) {
  old <- options(socketOptions = "no-delay")
  on.exit(options(old), add = TRUE)
  parallel::makePSOCKcluster(n, rscript_args = c("-e", shQuote(
    "options(socketOptions = 'no-delay')")))
}

# Whether the backend is a cluster of sockets whose workers run on this
# machine (started for the call, or on "localhost"), and so see its files.
local_sockets <- function(backend) {
  if (!identical(backend$type, "cluster")) return(FALSE)
  all(vapply(backend$cl, function(node) {
    inherits(node$con, "connection") &&
      (isTRUE(backend$own) || identical(node$host, "localhost") ||
         identical(node$host, "127.0.0.1"))
  }, logical(1)))
}

# future.batchtools' Slurm functions list the jobs with `squeue --user=$USER`
# and, with $USER unset, take every job for gone: the search would fail
# only after its first jobs were submitted.
check_future_plan <- function() {
  if (inherits(future::plan("next"), "batchtools_slurm") && !nzchar(Sys.getenv("USER"))) {
    arg_stop("cluster", "is \"future\" under a future.batchtools Slurm plan, which needs ",
             "the environment variable USER set in this session ",
             "(Sys.setenv(USER = Sys.info()[[\"user\"]]), or `export USER=$(id -un)`)")
  }
  invisible(NULL)
}

# How many futures the current plan runs at once (at least one, and a plan
# without a limit, such as a batch scheduler's, as 64).
future_workers <- function() {
  n <- suppressWarnings(as.numeric(future::nbrOfWorkers()))
  if (!is.finite(n) || n < 1) n <- 64
  as.integer(n)
}

# How many tasks the backend runs at once: under a batchtools plan whose jobs
# have several CPUs, each job runs that many.
backend_workers <- function(backend) {
  switch(backend$type, process = 1L,
         future = backend$n * (if (is.null(backend$cpus)) 1L else backend$cpus),
         cluster = length(backend$cl))
}

# ---- Task queue ---------------------------------------------------------------

# A task's name in messages: its label, the range of models it enumerates
# (named only when needed: formatting hundreds of them up front costs the
# master more than a small task's run) or its number.
task_label <- function(task, id) {
  if (!is.null(task$label)) return(task$label)
  if (!is.null(task$range)) {
    return(sprintf("the range of models %s to %s", format_count(task$range[1L] + 1),
                   format_count(task$range[2L])))
  }
  paste("task", id)
}

# Runs `fun(task, shared)` for the tasks `pending` of `tasks` on the backend,
# handing out tasks to whichever worker is free, and calls `done(id, value)`
# as each result arrives. `prepare(task)` gives the task as it is sent, at
# the time it is sent (for what the results so far tell it). A task whose
# worker fails (its process ends, its connection breaks) is run again on
# another worker once (a dead worker of a cluster started for the call is
# replaced by a new one); an error in a task stops the search with the task's
# label. `before()`, if given, runs in this process before the first task
# is sent, while the workers of a cluster load the shared data. On a cluster
# of sockets, `early` (a function of the task) lets the first tasks of each
# worker go out before `before()` runs, as `early(task)` gives them; a result
# that comes back with the attribute "unrun" (the task could not run so
# early there) is run again as `prepare` gives it. With `grouped`, a future
# plan runs the tasks in a few groups per worker (the tasks must not carry
# seeds of their own: a group's future has none).
run_tasks <- function(backend, tasks, fun, shared, done, pending = seq_along(tasks),
                      prepare = identity, before = NULL, early = NULL, grouped = FALSE) {
  if (backend$type == "cluster") {
    run_cluster_tasks(backend, tasks, fun, shared, done, pending, prepare, before,
                      if (!is.null(before)) early)
    return(invisible(NULL))
  }
  if (!is.null(before)) before()
  switch(backend$type,
         process = {
           if (is.character(fun)) fun <- get(fun, envir = asNamespace("quillmoor"))
           for (id in pending) done(id, fun(prepare(tasks[[id]]), shared))
         },
         future = run_future_tasks(backend, tasks, fun, shared, done, pending, prepare,
                                   grouped))
  invisible(NULL)
}

task_key_counter <- new.env(parent = emptyenv())

# A key for the shared data of one search, unique within this session and
# drawn without the session's random numbers.
new_task_key <- function() {
  n <- get0("n", envir = task_key_counter, ifnotfound = 0) + 1
  assign("n", n, envir = task_key_counter)
  sprintf("quillmoor_%d_%d", Sys.getpid(), n)
}

task_failed <- function(task, id, message) {
  stop(sprintf("the search stopped: %s failed: %s", task_label(task, id), message),
       call. = FALSE)
}

# Tasks in flight per worker of a socket cluster: the next task waits on the
# worker's connection while the current one runs, so that the worker never
# waits for the master's round trip (on TCP that can be a delayed
# acknowledgement, some 40 ms, between two short tasks). Near the end, when
# fewer tasks are left than workers, each worker gets a second task only
# once its first is back, so that no task waits behind another while a
# worker is free.
tasks_in_flight <- 2L

run_cluster_tasks <- function(backend, tasks, fun, shared, done, pending, prepare = identity,
                              before = NULL, early = NULL) {
  cl <- backend$cl
  key <- new_task_key()
  lib <- package_library()
  payload <- serialize(shared, NULL)
  n_nodes <- length(cl)
  alive <- rep(TRUE, n_nodes)
  # The tasks sent to each worker, in the order their results come back (0
  # for the call that loads the shared data).
  busy <- replicate(n_nodes, integer(0), simplify = FALSE)
  finished <- FALSE
  on.exit({
    if (!finished) stop_cluster_tasks(backend, lengths(busy), alive)
    if (any(alive)) try(parallel::clusterCall(cl[alive], worker_drop, key), silent = TRUE)
  }, add = TRUE)
  sockets <- all(vapply(cl, function(node) inherits(node$con, "connection"), logical(1)))
  if (!sockets) {
    # Clusters whose nodes are not sockets (MPI and the like) get R's own
    # load balancing, without the retry.
    check_loaded(unlist(parallel::clusterCall(cl, worker_prepare, lib, .libPaths(), key,
                                              payload)), lib)
    if (!is.null(before)) before()
    values <- parallel::clusterApplyLB(cl, lapply(tasks[pending], prepare), worker_entry(),
                                       task_fun = fun, key = key)
    for (k in seq_along(pending)) done(pending[k], values[[k]])
    finished <- TRUE
    return(invisible(NULL))
  }
  send_call <- utils::getFromNamespace("sendCall", "parallel")
  recv_data <- utils::getFromNamespace("recvData", "parallel")
  entry <- worker_entry()
  queue <- pending
  # The shared data goes to every worker at once, each worker's first task
  # right after it when tasks may go early (so that it starts while the data
  # goes to the next), then a second one to each; this process runs
  # `before()` while the workers load the data. A worker that has gone by
  # then is left out.
  send_early <- function(i) {
    id <- queue[1L]
    queue <<- queue[-1L]
    send_call(cl[[i]], entry, list(early(tasks[[id]]), fun, key), tag = id)
    busy[[i]] <<- c(busy[[i]], id)
  }
  for (i in seq_len(n_nodes)) {
    sent <- tryCatch({
      send_call(cl[[i]], worker_prepare, list(lib, .libPaths(), key, payload))
      TRUE
    }, error = function(e) FALSE)
    if (!sent) {
      alive[i] <- FALSE
      next
    }
    busy[[i]] <- 0L
    if (!is.null(early) && length(queue) > 0L) send_early(i)
  }
  payload <- NULL
  replaced <- 0L
  if (!is.null(early)) {
    for (i in which(alive)) {
      if (length(queue) < sum(alive)) break
      send_early(i)
    }
  }
  if (!is.null(before)) before()
  status <- character(n_nodes)
  for (i in which(alive)) {
    msg <- tryCatch(recv_data(cl[[i]]), error = function(e) e)
    busy[[i]] <- busy[[i]][-1L]
    if (worker_gone(msg)) {
      alive[i] <- FALSE
      try(close(cl[[i]]$con), silent = TRUE)
      queue <- c(busy[[i]], queue)
      busy[[i]] <- integer(0)
    } else {
      # The status, or the error the call itself met on the worker.
      status[i] <- as.character(msg$value)
    }
  }
  check_loaded(status, lib)
  if (!any(alive)) {
    stop("the search stopped: every worker of the cluster has failed", call. = FALSE)
  }
  attempts <- integer(length(tasks))
  repeat {
    # First one task to every free worker, then a second to each.
    for (depth in seq_len(tasks_in_flight)) {
      for (i in which(alive & lengths(busy) < depth)) {
        if (length(queue) == 0L || (depth > 1L && length(queue) < sum(alive))) break
        id <- queue[1L]
        queue <- queue[-1L]
        sent <- tryCatch({
          send_call(cl[[i]], entry, list(prepare(tasks[[id]]), fun, key), tag = id)
          TRUE
        }, error = function(e) FALSE)
        if (!sent) {
          # The worker is dying: the task waits for another, and the
          # worker's end is met when the result of its task in flight is
          # read (or now, if it has none).
          queue <- c(id, queue)
          if (length(busy[[i]]) == 0L) {
            alive[i] <- FALSE
            try(close(cl[[i]]$con), silent = TRUE)
          }
          next
        }
        busy[[i]] <- c(busy[[i]], id)
      }
    }
    if (!any(alive)) stop("the search stopped: every worker of the cluster has failed",
                          call. = FALSE)
    working <- which(lengths(busy) > 0L)
    if (length(working) == 0L) break
    ready <- socketSelect(lapply(cl[working], `[[`, "con"), timeout = 1)
    for (i in working[ready]) {
      id <- busy[[i]][1L]
      msg <- tryCatch(recv_data(cl[[i]]), error = function(e) e)
      if (worker_gone(msg)) {
        # The worker is gone: its tasks go to other workers; the one it was
        # running counts a failure, and a second failure stops the search.
        lost <- busy[[i]]
        busy[[i]] <- integer(0)
        alive[i] <- FALSE
        try(close(cl[[i]]$con), silent = TRUE)
        attempts[id] <- attempts[id] + 1L
        if (attempts[id] > 1L) {
          task_failed(tasks[[id]], id, "its workers failed twice (a worker process ended)")
        }
        # Workers the search started itself are replaced, so that it keeps
        # its speed (at most as many times as it has workers).
        if (isTRUE(backend$own) && replaced < n_nodes) {
          replaced <- replaced + 1L
          if (is.null(payload)) payload <- serialize(shared, NULL)
          new <- replace_worker(backend, key, payload)
          if (!is.null(new)) {
            cl[[i]] <- new$node
            backend$cl <- cl
            backend$pids[i] <- new$pid
            alive[i] <- TRUE
          }
        }
        if (!any(alive)) {
          task_failed(tasks[[id]], id, "every worker of the cluster has failed")
        }
        queue <- c(lost, queue)
      } else {
        busy[[i]] <- busy[[i]][-1L]
        if (!isTRUE(msg$success)) {
          task_failed(tasks[[id]], id, as.character(msg$value))
        }
        if (isTRUE(attr(msg$value, "unrun"))) {
          queue <- c(id, queue)
          next
        }
        done(id, msg$value)
      }
    }
  }
  finished <- TRUE
  invisible(NULL)
}

# Whether what came back from a worker's connection (or the error of reading
# it) says that the worker has gone rather than answered.
worker_gone <- function(msg) {
  inherits(msg, "error") || !is.list(msg) || !identical(msg$type, "VALUE")
}

# After an interrupt or error: workers started for the call are ended; a
# user's cluster gets its tasks in flight (small ones) collected so that it
# stays usable.
stop_cluster_tasks <- function(backend, in_flight, alive) {
  working <- which(in_flight > 0L & alive)
  if (length(working) == 0L) return(invisible(NULL))
  if (isTRUE(backend$own)) {
    for (pid in backend$pids[working]) try(tools::pskill(pid), silent = TRUE)
    return(invisible(NULL))
  }
  recv_data <- utils::getFromNamespace("recvData", "parallel")
  for (i in working) {
    for (k in seq_len(in_flight[i])) try(recv_data(backend$cl[[i]]), silent = TRUE)
  }
  invisible(NULL)
}

# Tasks as futures under the user's plan, at most as many futures at once as
# the plan has workers; each future carries its tasks and the shared data and
# loads quillmoor from this session's library before it runs. With
# `grouped`, the tasks go in groups of consecutive tasks, one or two groups
# per worker of the plan (see group_tasks() and future_groups_per_worker()),
# so that a batch scheduler submits a few jobs rather than one per task, all
# of them at the start when the plan has a worker for each; the results come
# back to `done()` one task at a time as before. A group whose future fails
# because its worker has gone (a FutureError) is run again once as a new
# future of the plan (on a batch scheduler, a new job); if that fails too,
# the search stops naming the group's tasks and what to check. A plan of
# persistent workers (multisession, a cluster) does not replace a worker
# that has died and may hand the next futures to it, where they fail before
# they run: those groups run in a local worker process started for the
# search.
# Under a future.batchtools plan whose cluster functions batch_plan() could
# read (`backend$batch`), the groups go as the jobs of one registry, all
# submitted at once (run_batch_tasks()); under one it could not, as futures
# (with_backend() said why).
# With the option quillmoor.future_trace TRUE, the search records when each
# future was submitted and its value came back (see future_trace()).
run_future_tasks <- function(backend, tasks, fun, shared, done, pending, prepare = identity,
                             grouped = FALSE) {
  tracer <- if (isTRUE(getOption("quillmoor.future_trace"))) new_future_tracer()
  if (!is.null(backend$batch)) {
    return(run_batch_tasks(backend$batch, backend, tasks, fun, shared, done, pending, prepare,
                           grouped, tracer))
  }
  lib <- package_library()
  paths <- .libPaths()
  expr <- quote({
    status <- worker_load(lib, paths)
    if (nzchar(status)) {
      stop("the worker could not load quillmoor from the library '", lib, "': ", status)
    }
    get("run_task_group", envir = asNamespace("quillmoor"))(fun, group, shared)
  })
  groups <- if (grouped) {
    group_tasks(pending, backend$n, future_groups_per_worker())
  } else {
    as.list(pending)
  }
  group_task <- function(g) group_task_of(tasks, groups[[g]])
  launch <- function(g) {
    group <- lapply(tasks[groups[[g]]], prepare)
    seed <- if (length(group) == 1L && !is.null(group[[1L]]$seed)) group[[1L]]$seed else FALSE
    future::future(expr, substitute = FALSE,
                   globals = list(worker_load = worker_load, lib = lib, paths = paths,
                                  fun = fun, group = group, shared = shared),
                   packages = character(0), seed = seed)
  }
  deliver <- function(g, values) {
    ids <- groups[[g]]
    if (inherits(values, "quillmoor_group_error")) {
      task_failed(tasks[[ids[values$k]]], ids[values$k], values$message)
    }
    for (k in seq_along(ids)) done(ids[k], values[[k]])
  }
  persistent <- future_persistent()
  spare <- NULL
  on.exit(if (!is.null(spare)) stop_spare(spare), add = TRUE)
  # A group runs at most twice.
  runs <- integer(length(groups))
  queue <- seq_along(groups)
  failed <- function(g, e, launched) {
    runs[g] <<- runs[g] + 1L
    if (!launched && persistent) {
      # The plan handed the future to a worker that had gone: it has not run.
      return(run_group_on_spare(g))
    }
    if (runs[g] >= 2L) {
      task_failed(group_task(g), g, paste0("its workers failed twice: ", conditionMessage(e),
                                           future_failure_hint()))
    }
    queue <<- c(g, queue)
  }
  run_group_on_spare <- function(g) {
    ids <- groups[[g]]
    for (id in ids) {
      repeat {
        if (is.null(spare)) spare <<- start_spare(shared)
        outcome <- run_on_spare(spare, fun, prepare(tasks[[id]]))
        if (identical(outcome$status, "ok")) break
        if (identical(outcome$status, "error")) task_failed(tasks[[id]], id, outcome$message)
        # The spare has gone too: the next run starts a new one.
        stop_spare(spare)
        spare <<- NULL
        runs[g] <<- runs[g] + 1L
        if (runs[g] > 2L) {
          task_failed(tasks[[id]], id, "its workers failed twice (a worker process ended)")
        }
      }
      done(id, outcome$value)
    }
  }
  running <- list()
  while (length(queue) > 0L || length(running) > 0L) {
    while (length(running) < backend$n && length(queue) > 0L) {
      g <- queue[1L]
      queue <- queue[-1L]
      if (!is.null(tracer)) tracer$submitting(g, length(groups[[g]]))
      f <- tryCatch(launch(g), FutureError = function(e) e)
      if (!is.null(tracer)) tracer$submitted()
      if (inherits(f, "FutureError")) {
        failed(g, f, launched = FALSE)
      } else {
        running[[as.character(g)]] <- f
      }
    }
    if (length(running) == 0L) next
    # A future whose worker has gone fails already when asked whether it is
    # resolved.
    status <- lapply(running, function(f) {
      tryCatch(future::resolved(f), FutureError = function(e) e)
    })
    ready <- vapply(status, function(x) !isFALSE(x), logical(1))
    if (!any(ready)) {
      Sys.sleep(0.005)
      next
    }
    for (name in names(running)[ready]) {
      g <- as.integer(name)
      value <- if (inherits(status[[name]], "FutureError")) status[[name]] else
        tryCatch(future::value(running[[name]]),
                 FutureError = function(e) e,
                 error = function(e) structure(list(e), class = "task_error"))
      running[[name]] <- NULL
      if (!is.null(tracer)) tracer$back(g, !inherits(value, "FutureError"))
      if (inherits(value, "FutureError")) {
        failed(g, value, launched = TRUE)
      } else if (inherits(value, "task_error")) {
        task_failed(group_task(g), g, conditionMessage(value[[1L]]))
      } else {
        deliver(g, value)
      }
    }
  }
  if (!is.null(tracer)) tracer$store()
  invisible(NULL)
}

future_trace_store <- new.env(parent = emptyenv())

# The records of the futures of the last search that ended with the option
# quillmoor.future_trace TRUE, one row per future submitted (a retried group
# again): its group, the number of tasks in it, the number of the call that
# created and submitted it, when that call began and how long it took, and
# when its value came back (NA if it failed), in seconds from the start of
# the search's futures. Jobs that one call of a batchtools registry
# submitted share that call's number and its time (the registry written,
# the jobs mapped and submitted) equally.
future_trace <- function() {
  get0("last", envir = future_trace_store, ifnotfound = NULL)
}

# Records for future_trace(), in this process's clock; a row per future.
new_future_tracer <- function() {
  clock <- function() proc.time()[["elapsed"]]
  start <- clock()
  rows <- list()
  current <- NULL
  calls <- 0
  list(
    submitting = function(group, tasks) {
      calls <<- calls + 1
      current <<- list(group = group, tasks = tasks, call = calls,
                       submit_at = clock() - start)
    },
    submitted = function() {
      current$submit_seconds <- clock() - start - current$submit_at
      current$back_at <- NA_real_
      rows[[length(rows) + 1L]] <<- current
    },
    # Jobs submitted in one call, which began `at` and took `seconds`: a
    # row each, sharing the call's time equally.
    batch = function(groups, tasks, at, seconds) {
      calls <<- calls + 1
      for (k in seq_along(groups)) {
        rows[[length(rows) + 1L]] <<- list(group = groups[k], tasks = tasks[k], call = calls,
                                           submit_at = at - start,
                                           submit_seconds = seconds / length(groups),
                                           back_at = NA_real_)
      }
    },
    back = function(group, ok) {
      # the latest future of the group is the one that came back
      k <- max(which(vapply(rows, `[[`, numeric(1), "group") == group))
      if (ok) rows[[k]]$back_at <<- clock() - start
    },
    store = function() {
      trace <- data.frame(
        group = vapply(rows, `[[`, numeric(1), "group"),
        tasks = vapply(rows, `[[`, numeric(1), "tasks"),
        call = vapply(rows, `[[`, numeric(1), "call"),
        submit_at = vapply(rows, `[[`, numeric(1), "submit_at"),
        submit_seconds = vapply(rows, `[[`, numeric(1), "submit_seconds"),
        back_at = vapply(rows, `[[`, numeric(1), "back_at"))
      trace$group <- as.integer(trace$group)
      trace$tasks <- as.integer(trace$tasks)
      trace$call <- as.integer(trace$call)
      assign("last", trace, envir = future_trace_store)
    })
}

# Runs a group of tasks on a worker, in order; the first task that fails
# stops the group, which returns its position and message so that the
# master names that task.
run_task_group <- function(fun, group, shared) {
  if (is.character(fun)) fun <- get(fun, envir = asNamespace("quillmoor"))
  values <- vector("list", length(group))
  for (k in seq_along(group)) {
    value <- tryCatch(fun(group[[k]], shared), error = function(e) e)
    if (inherits(value, "error")) {
      return(structure(list(k = k, message = conditionMessage(value)),
                       class = "quillmoor_group_error"))
    }
    if (!is.null(value)) values[[k]] <- value
  }
  values
}

# Futures per worker of the plan when tasks go in groups: two, so that a
# worker whose groups are quick takes another while a slow one finishes.
groups_per_worker <- 2L

# Under a batch scheduler's plan one per worker: there each future is a job
# whose creation and submission hold the master about a second
# (future.batchtools writes a registry, runs the scheduler's submit command
# and batchtools then sleeps its scheduler.latency, 1 s by default), one
# future after another: two per worker would make that a third of a search
# of a minute on 8 slots.
future_groups_per_worker <- function() {
  if (inherits(future::plan("next"), "batchtools")) 1L else groups_per_worker
}

# The tasks `ids` in at most `groups_per_worker` groups per worker, each of
# tasks consecutive in number (so that a group of ranges is one range of
# models), as equal in count as they can be; the groups in the order of
# their first task in `ids`, so that an order of dispatch chosen for the
# tasks carries over to the groups.
group_tasks <- function(ids, workers, per_worker = groups_per_worker) {
  if (length(ids) == 0L) return(list())
  sorted <- sort(ids)
  n_groups <- min(length(sorted), max(1L, as.integer(workers) * per_worker))
  cuts <- unique(round(length(sorted) * (0:n_groups) / n_groups))
  groups <- lapply(seq_len(length(cuts) - 1L), function(i) sorted[(cuts[i] + 1L):cuts[i + 1L]])
  # Ids that are not consecutive (some already done) split a group where
  # they jump.
  groups <- unlist(lapply(groups, function(g) {
    unname(split(g, cumsum(c(1L, diff(g) != 1L))))
  }), recursive = FALSE)
  first <- vapply(groups, function(g) match(TRUE, ids %in% g), integer(1))
  groups[order(first)]
}

# What an error names for the group of tasks `ids`: the task itself when the
# group has one.
group_task_of <- function(tasks, ids) {
  if (length(ids) == 1L) return(tasks[[ids]])
  group_label(tasks[ids], ids)
}

# A group's name in messages: the range of models its tasks span, or their
# numbers.
group_label <- function(tasks, ids) {
  ranges <- lapply(tasks, `[[`, "range")
  if (all(lengths(ranges) == 2L)) {
    return(list(range = c(ranges[[1L]][1L], ranges[[length(ranges)]][2L])))
  }
  list(label = sprintf("tasks %d to %d", ids[1L], ids[length(ids)]))
}

# Whether the plan's workers are processes that live on between futures
# (multisession and other cluster plans), which a plan does not replace
# when one dies.
future_persistent <- function() {
  inherits(future::plan("next"), "cluster")
}

# What to check when futures of a batch scheduler's plan fail.
future_failure_hint <- function() {
  if (!inherits(future::plan("next"), "batchtools")) return("")
  paste0(" (see how the jobs ended in their logs and, with Slurm, with `sacct`, which ",
         "needs job accounting through slurmdbd; future.batchtools also needs $USER set ",
         "in this session)")
}

# The local worker process that retries the tasks of a future search whose
# workers failed: started at the first failure, quillmoor loaded and the
# shared data stored, as on a cluster.
start_spare <- function(shared) {
  cl <- local_cluster(1L)
  ok <- FALSE
  on.exit(if (!ok) stop_spare(list(cl = cl)), add = TRUE)
  prepare_workers(cl)
  key <- new_task_key()
  parallel::clusterCall(cl, worker_put, key, shared)
  ok <- TRUE
  list(cl = cl, key = key)
}

stop_spare <- function(spare) {
  try(parallel::stopCluster(spare$cl), silent = TRUE)
  for (node in spare$cl) try(close(node$con), silent = TRUE)
  invisible(NULL)
}

# Runs one task on the spare: status "ok" with its value, "error" with the
# task's own error message, or "gone" when the process ended.
run_on_spare <- function(spare, fun, task) {
  send_call <- utils::getFromNamespace("sendCall", "parallel")
  recv_data <- utils::getFromNamespace("recvData", "parallel")
  node <- spare$cl[[1L]]
  msg <- tryCatch({
    send_call(node, worker_run, list(fun, task, spare$key))
    recv_data(node)
  }, error = function(e) e)
  if (worker_gone(msg)) return(list(status = "gone"))
  if (!isTRUE(msg$success)) return(list(status = "error", message = as.character(msg$value)))
  list(status = "ok", value = msg$value)
}

# A native result as the value of a task, with its counted native warnings
# (attribute "warnings") beside it, so that they reach the master.
task_result <- function(value) {
  list(value = value, warnings = attr(value, "warnings"))
}
