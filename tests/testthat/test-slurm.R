# Searches as Slurm jobs through future.batchtools and the package's job
# template, against the same searches in this process. Needs the one-host
# cluster of tools/slurm.sh: `make test-slurm` brings it up, sets
# QUILLMOOR_TEST_SLURM=1 and $USER (future.batchtools lists its jobs with
# `squeue --user=$USER`) and runs this file.

slurm_up <- identical(Sys.getenv("QUILLMOOR_TEST_SLURM"), "1")

skip_without_slurm <- function() {
  skip_if_not(slurm_up, "the test Slurm is not up (run `make test-slurm`)")
  skip_if_not_installed("future.batchtools")
}

slurm_data <- function(n = 150, seed = 21) {
  set.seed(seed)
  x <- matrix(runif(n * 10), n, 10, dimnames = list(NULL, paste0("x", 1:10)))
  b <- rbinom(n, 1, 0.5)
  grp <- factor(sample(c("a", "b", "c"), n, replace = TRUE))
  eta <- sin(2 * pi * x[, 1]) + x[, 2] - 0.8 * x[, 3] + 0.5 * b + 0.4 * (grp == "b")
  data.frame(x, b = b, grp = grp, y = eta + rnorm(n, sd = 0.4),
             yb = rbinom(n, 1, plogis(eta)))
}

# Normal and logistic spaces: linear only, splines, a 0/1 covariate and a
# factor. Each enumeration runs in a few ranges, one Slurm job each.
slurm_spaces <- function() {
  d <- slurm_data()
  glm <- glm_options(n_gauss_hermite = 5, verbose = FALSE)
  list(
    normal_linear = model_space(y ~ x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8 + x9 + x10, d,
                                degrees = 0:1),
    normal_splines = model_space(y ~ x1 + x2 + x3 + x4 + b + grp, d, degrees = 0:3,
                                 basis_dim = 5),
    logistic_linear = model_space(yb ~ x1 + x2 + x3 + x4 + x5 + x6 + x7 + b, d,
                                  family = binomial(), degrees = 0:1, control = glm),
    logistic_splines = model_space(yb ~ x1 + x2 + x3 + b + grp, d, family = binomial(),
                                   degrees = c(0, 1, 3), basis_dim = 5, control = glm))
}

SLURM_RANGES <- 5L

# The states of the Slurm jobs of this user that started since `since`.
slurm_job_states <- function(since) {
  out <- system2("sacct", c("-n", "-X", "-P", "-o", "State",
                            "-S", format(since, "%Y-%m-%dT%H:%M:%S"),
                            "-u", Sys.info()[["effective_user"]]),
                 stdout = TRUE)
  sub(" .*", "", out)
}

# The number of jobs completed since `since` once it exceeds `before`, or
# after half a minute (slurmctld sends a job's end to the accounting a moment
# after it happens).
completed_after <- function(since, before) {
  for (i in 1:60) {
    n <- sum(slurm_job_states(since) == "COMPLETED")
    if (n > before) break
    Sys.sleep(0.5)
  }
  n
}

with_slurm_plan <- function(code) {
  old_opts <- options(future.cache.path = tempfile("quillmoor-future-"),
                      quillmoor.search_tasks = SLURM_RANGES)
  template <- system.file("templates", "slurm-quillmoor.tmpl", package = "quillmoor")
  old <- future::plan(future.batchtools::batchtools_slurm, template = template,
                      resources = list(walltime = "00:10:00", memory = "500M"),
                      workers = 8)
  on.exit({
    future::plan(old)
    unlink(getOption("future.cache.path"), recursive = TRUE)
    options(old_opts)
  })
  code
}

test_that("the job template gives the job this session's library path", {
  skip_without_slurm()
  # Without R_LIBS in the environment the job inherits, its library path
  # comes from the template alone.
  old_libs <- Sys.getenv("R_LIBS", unset = NA)
  Sys.unsetenv("R_LIBS")
  on.exit(if (!is.na(old_libs)) Sys.setenv(R_LIBS = old_libs), add = TRUE)
  job <- with_slurm_plan({
    future::value(future::future(list(paths = .libPaths(), job = Sys.getenv("SLURM_JOB_ID")),
                                 packages = character(0)))
  })
  expect_true(nzchar(job$job), label = "the future ran as a Slurm job")
  expect_true(all(normalizePath(.libPaths()) %in% normalizePath(job$paths)),
              label = "every library of this session is on the job's library path")
})

test_that("an enumeration and chains on Slurm are identical to the search in this process", {
  skip_without_slurm()
  spaces <- slurm_spaces()
  sizes <- vapply(spaces, quillmoor:::space_size, numeric(1))
  expect_true(sum(sizes) >= 2000 && sum(sizes) <= 10000, label = "a few thousand models")
  chains <- 3L
  chain_kinds <- c("normal_splines", "logistic_splines")
  since <- Sys.time() - 1
  completed <- 0L
  on_slurm <- list()
  # Each search ends with more jobs completed on Slurm than before it, all
  # submitted in one call, and no job ends otherwise: a job that fails runs
  # again, which would hide a failure behind an identical result.
  ran_on_slurm <- function(label) {
    now <- completed_after(since, completed)
    expect_gt(now, completed, label = paste("jobs completed on Slurm after", label))
    completed <<- now
    trace <- quillmoor:::future_trace()
    expect_identical(unique(trace$call), 1L, label = paste("submission calls of", label))
    expect_false(anyNA(trace$back_at), label = paste("jobs of", label, "without a result"))
  }
  old_trace <- options(quillmoor.future_trace = TRUE)
  on.exit(options(old_trace), add = TRUE)
  with_slurm_plan({
    for (kind in names(spaces)) {
      on_slurm[[kind]] <- without_grid_warning(
        search_exhaustive(spaces[[kind]], cluster = "future", progress = FALSE))
      ran_on_slurm(kind)
    }
    for (kind in chain_kinds) {
      set.seed(17)
      on_slurm[[paste(kind, "chains")]] <- without_grid_warning(
        search_stochastic(spaces[[kind]], chain_length = 150, chains = chains,
                          cluster = "future", progress = FALSE))
      ran_on_slurm(paste(kind, "chains"))
    }
  })
  states <- slurm_job_states(since)
  expect_identical(states[states != "COMPLETED"], character(0), label = "jobs not completed")

  old <- options(quillmoor.search_tasks = SLURM_RANGES)
  on.exit(options(old), add = TRUE)
  for (kind in names(spaces)) {
    local <- without_grid_warning(search_exhaustive(spaces[[kind]], progress = FALSE))
    expect_identical(nrow(local), as.integer(sizes[[kind]]), info = kind)
    expect_identical(on_slurm[[kind]], local, info = kind)
  }
  for (kind in chain_kinds) {
    set.seed(17)
    local <- without_grid_warning(search_stochastic(spaces[[kind]], chain_length = 150,
                                                    chains = chains, progress = FALSE))
    expect_identical(on_slurm[[paste(kind, "chains")]], local, info = paste(kind, "chains"))
  }
})

test_that("a Slurm job that fails is submitted again once, and a second failure is named", {
  skip_without_slurm()
  flags <- function() vapply(1:12, function(i) tempfile(), "")
  # the job's Slurm number with the task's, and with it what it calls
  job_task <- local({
    kill_task <- killing_task
    function(task, shared) list(id = kill_task(task, shared), job = Sys.getenv("SLURM_JOB_ID"))
  })
  run <- function(shared) {
    tasks <- lapply(1:12, function(i) list(id = i, range = c(10 * (i - 1), 10 * i)))
    got <- list()
    quillmoor:::with_backend("future", function(backend) {
      quillmoor:::run_tasks(backend, tasks, job_task, shared,
                            function(id, value) got[[id]] <<- value, grouped = TRUE)
    })
    got
  }
  # The jobs of the test before have ended: the accounting from now on
  # lists this test's jobs alone (sacct counts a job that ended within the
  # second it is asked from).
  Sys.sleep(2)
  since <- Sys.time()
  with_slurm_plan({
    # the job that runs range 3 ends its own process: Slurm records it as
    # failed, and a new job of the same registry brings every result
    shared <- list(kill = 3, always = integer(0), fail = integer(0), flags = flags())
    got <- run(shared)
    expect_identical(vapply(got, `[[`, numeric(1), "id"), as.numeric(1:12))
    jobs <- unique(vapply(got, `[[`, "", "job"))
    expect_true(all(nzchar(jobs)), label = "every result came from a Slurm job")
    expect_length(jobs, 8L)
    for (i in 1:60) {
      states <- slurm_job_states(since)
      if (length(states) >= 9L && !any(states %in% c("RUNNING", "PENDING"))) break
      Sys.sleep(0.5)
    }
    expect_identical(sort(unique(states)), c("COMPLETED", "FAILED"))
    expect_identical(sum(states == "COMPLETED"), 8L)
    expect_identical(sum(states == "FAILED"), 1L)
    # a job that fails every time stops the search naming its ranges and
    # what to check
    shared <- list(kill = integer(0), always = 5, fail = integer(0), flags = flags())
    expect_error(run(shared), paste0("the range of models [0-9,]+ to [0-9,]+ failed: its jobs ",
                                     "failed twice.*sacct.*logs are kept in"))
  })
})
