# Screening in the exhaustive searches of generalised models: against the
# full computation (screening off), the flag in the diagnostics, the same
# results however a search is split or spread over workers, the chain's full
# values and the option.

screen_data <- function(n = 500, seed = 11) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n), x2 = rnorm(n), x3 = runif(n), x4 = rnorm(n),
                  f = factor(sample(c("a", "b", "c"), n, replace = TRUE)),
                  g = factor(sample(c("u", "v"), n, replace = TRUE)))
  # Two strong covariates (one smooth) and a strong factor; x3, x4 and g
  # are null.
  eta <- -0.2 + 2 * cos(pi * d$x1) + 0.8 * d$x2 +
    c(a = 0, b = 1.2, c = -0.8)[as.character(d$f)]
  d$y <- rbinom(n, 1, plogis(eta))
  d
}

# 3^4 * 2 * 2 = 324 models.
screen_space <- function(margin = 20) {
  model_space(y ~ x1 + x2 + x3 + x4 + f + g, screen_data(), family = binomial(),
              degrees = c(0, 1, 3), basis_dim = 5,
              control = glm_options(verbose = FALSE, screen_margin = margin,
                                    integration = "full"))
}

screen_key <- function(m, space) {
  apply(as.matrix(m[space$covariates]), 1, paste, collapse = "-")
}

screen_fixture <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) {
      on <- screen_space(20)
      off <- screen_space(Inf)
      cache <<- list(on = on, off = off,
                     m_on = search_exhaustive(on, progress = FALSE),
                     m_off = search_exhaustive(off, progress = FALSE))
    }
    cache
  }
})

test_that("screening keeps inclusion probabilities within 1e-6 of the full computation", {
  fx <- screen_fixture()
  m_on <- fx$m_on
  m_off <- fx$m_off
  diag_on <- attr(m_on, "diagnostics")
  diag_off <- attr(m_off, "diagnostics")
  expect_true(all(diag_on$screened %in% c(0, 1)))
  expect_identical(sum(diag_off$screened), 0)
  # Most models of this space lie far below the best one.
  scr <- diag_on$screened == 1
  expect_gt(mean(scr), 0.5)
  i <- match(screen_key(m_on, fx$on), screen_key(m_off, fx$off))
  expect_false(anyNA(i))
  # Unscreened models keep their full values and diagnostics, to the last bit.
  expect_identical(m_on$logMargLik[!scr], m_off$logMargLik[i][!scr])
  expect_identical(as.list(diag_on[!scr, ]), as.list(diag_off[i[!scr], ]))
  # Screened ones lie far below the best model by their full values, their
  # cheap values are close to the full ones, and they cost a few fits.
  full_log_post <- m_off$logMargLik + m_off$logPrior
  expect_true(all(full_log_post[i][scr] < max(full_log_post) - 15))
  expect_lt(max(abs(m_on$logMargLik[scr] - m_off$logMargLik[i][scr])), 5)
  expect_lt(max(diag_on$nZValues[scr]), min(diag_off$nZValues[diag_off$nZValues > 0]))
  # Probabilities against the full computation.
  expect_lt(max(abs(m_on$post - m_off$post[i])), 1e-6)
  p_on <- inclusion_probs(m_on)
  p_off <- inclusion_probs(m_off)
  expect_identical(p_on$covariate, p_off$covariate)
  expect_lt(max(abs(p_on$included - p_off$included)), 1e-6)
  expect_lt(max(abs(p_on$smooth - p_off$smooth)), 1e-6)
})

test_that("with screening off the search gives the full values of single models", {
  fx <- screen_fixture()
  m_off <- fx$m_off
  configs <- as.matrix(m_off[fx$off$covariates])
  set.seed(2)
  for (r in c(1, nrow(m_off), sample(nrow(m_off), 20))) {
    expect_identical(m_off$logMargLik[r], log_marg_lik(fx$off, configs[r, ]),
                     info = paste(configs[r, ], collapse = " "))
  }
  # Computation options without the screening element (as stored in spaces
  # made before it existed) give the same table.
  legacy <- fx$off
  legacy$computation$screenMargin <- NULL
  expect_identical(search_exhaustive(legacy, progress = FALSE), m_off)
})

test_that("the reference is the best model's full log posterior on this space", {
  fx <- screen_fixture()
  shared <- list(data = fx$on$data, model_prior = "dependent", keep = 1,
                 computation = quillmoor:::search_computation(fx$on, FALSE))
  reference <- quillmoor:::stream_screen_reference(fx$on, shared)
  log_post <- fx$m_off$logMargLik + fx$m_off$logPrior
  expect_identical(reference, max(log_post))
  # Everything screened lies more than the margin below it by its cheap value.
  m_on <- fx$m_on
  scr <- attr(m_on, "diagnostics")$screened == 1
  expect_true(all(m_on$logMargLik[scr] + m_on$logPrior[scr] < reference - 20))
  # Those kept in full lie not far below the threshold (the null model keeps
  # its stored value and is never screened).
  fitted <- !scr & attr(m_on, "diagnostics")$nZValues > 0
  expect_true(all(m_on$logMargLik[fitted] + m_on$logPrior[fitted] >= reference - 20 - 5))
})

# The climb written out in R over the configurations entry point: the cheap
# values of all unseen neighbours of the current model (covariates in order,
# grid order), seen models keyed by their configuration.
climb_oracle <- function(space, computation, max_steps = 50L) {
  cheap_computation <- computation
  cheap_computation$screenReference <- Inf
  allowed <- quillmoor:::allowed_degrees(space)
  evaluate <- function(configs, co) {
    storage.mode(configs) <- "integer"
    res <- quillmoor:::native_search_exhaustive("glm", space$data, "dependent", configs, co)
    res$logMargLik + res$logPrior
  }
  seen <- matrix(0L, 1L, length(allowed))
  seen_value <- evaluate(seen, cheap_computation)
  current <- 1L
  for (step in seq_len(max_steps)) {
    from <- seen[current, ]
    moves <- do.call(rbind, lapply(seq_along(allowed), function(j) {
      other <- setdiff(allowed[[j]], from[j])
      m <- matrix(from, length(other), length(from), byrow = TRUE)
      m[, j] <- other
      m
    }))
    key <- function(m) apply(m, 1L, paste, collapse = "-")
    moves <- moves[!key(moves) %in% key(seen), , drop = FALSE]
    if (nrow(moves) == 0L) break
    value <- evaluate(moves, cheap_computation)
    seen <- rbind(seen, moves)
    seen_value <- c(seen_value, value)
    best <- which.max(replace(value, is.na(value), -Inf))
    if (!isTRUE(value[best] > seen_value[current])) break
    current <- nrow(seen) - nrow(moves) + best
  }
  top <- order(-seen_value, na.last = NA)[1L]
  if (is.na(top)) return(NA_real_)
  full <- evaluate(seen[top, , drop = FALSE], computation)
  if (is.finite(full)) full else NA_real_
}

test_that("the climb to the reference takes the steps of its description", {
  fx <- screen_fixture()
  spaces <- list(screen = fx$on,
                 binomial_linear = user_space(user_space_cases$binomial_linear),
                 binomial_factor = user_space(user_space_cases$binomial_factor),
                 poisson_spline = user_space(user_space_cases$poisson_spline))
  for (kind in names(spaces)) {
    space <- spaces[[kind]]
    computation <- quillmoor:::search_computation(space, FALSE)
    computation$verbose <- FALSE
    shared <- list(data = space$data, model_prior = "dependent", computation = computation)
    for (steps in c(0L, 1L, 2L, 50L)) {
      expect_identical(quillmoor:::stream_screen_reference(space, shared, steps),
                       climb_oracle(space, computation, steps),
                       info = paste(kind, steps))
    }
  }
  # Too few steps stop below the best model of the screening space.
  shared <- list(data = fx$on$data, model_prior = "dependent",
                 computation = quillmoor:::search_computation(fx$on, FALSE))
  expect_lt(quillmoor:::stream_screen_reference(fx$on, shared, 1L),
            quillmoor:::stream_screen_reference(fx$on, shared))
  expect_error(quillmoor:::stream_screen_reference(fx$on, shared, -1L), "maxSteps")
})

test_that("a range started before its reference reads it from the file it is written to", {
  fx <- screen_fixture()
  space <- fx$on
  computation <- quillmoor:::search_computation(space, FALSE)
  computation$verbose <- FALSE
  shared <- list(data = space$data, model_prior = "dependent", computation = computation)
  reference <- quillmoor:::stream_screen_reference(space, shared)
  range <- function(co, r = c(0, 60)) {
    quillmoor:::native_stream_range("glm", space$data, "dependent", r, 1000, co)
  }
  with_file <- function(file, wait = NULL) {
    co <- computation
    co$screenReferenceFile <- file
    co$screenReferenceWait <- wait
    co
  }
  screened <- computation
  screened$screenReference <- reference
  file <- tempfile()
  on.exit(unlink(c(file, paste0(file, ".tmp"))), add = TRUE)
  quillmoor:::write_screen_reference(file, reference)
  expect_identical(readLines(file), sprintf("%a", reference))
  expect_identical(range(with_file(file)), range(screened))
  expect_true(sum(range(screened)$extras$screened) > 10)
  # No reference: nothing screened.
  quillmoor:::write_screen_reference(file, NA_real_)
  expect_identical(range(with_file(file)), range(computation))
  # A file that does not come, or holds no number; options checked.
  expect_error(range(with_file(tempfile(), 0.05), c(0, 2)), "did not arrive within 0.05 seconds")
  writeLines("-1.5e", file)
  expect_error(range(with_file(file)), "holds no number")
  expect_error(range(with_file(file, 1e6)), "screenReferenceWait")
  expect_error(range(with_file(c("a", "b"))), "screenReferenceFile")
  # A reference given outright is used as it is.
  writeLines("0", file)
  given <- with_file(file)
  given$screenReference <- reference
  expect_identical(range(given), range(screened))
  # On a worker that does not see the file's folder the range does not run.
  unseen <- quillmoor:::stream_task(
    list(range = c(0, 3), await_reference = file.path(tempfile(), "reference")),
    c(shared, keep = 10))
  expect_true(isTRUE(attr(unseen, "unrun")))
})

test_that("tasks that go out before the reference and come back unrun run again", {
  skip_on_cran()
  skip_if_not_installed("parallel")
  tasks <- lapply(1:7, function(i) list(id = i))
  fun <- function(task, shared) {
    if (isTRUE(task$early) && task$id %% 2 == 1) return(structure(list(), unrun = TRUE))
    list(value = task$id * 10 + isTRUE(task$early), warnings = NULL)
  }
  got <- list()
  before_ran <- FALSE
  quillmoor:::with_backend(2, function(backend) {
    quillmoor:::run_tasks(backend, tasks, fun, NULL,
                          function(id, run) got[[as.character(id)]] <<- run$value,
                          prepare = function(task) {
                            expect_true(before_ran)
                            task
                          },
                          before = function() before_ran <<- TRUE,
                          early = function(task) {
                            task$early <- TRUE
                            task
                          })
  })
  got <- unlist(got)[as.character(1:7)]
  # Two early tasks per worker: 1 and 3 came back unrun and ran again, 2 and
  # 4 stood; the rest went out after before().
  expect_identical(unname(got), c(10, 21, 30, 41, 50, 60, 70))
})

test_that("screened results are the same however the search is split or spread", {
  fx <- screen_fixture()
  space <- fx$on
  whole <- fx$m_on
  same_values <- function(a, b, info) {
    expect_identical(as.matrix(a[space$covariates]), as.matrix(b[space$covariates]),
                     info = info)
    expect_identical(a$logMargLik, b$logMargLik, info = info)
    expect_identical(attr(a, "diagnostics"), attr(b, "diagnostics"), info = info)
    expect_equal(a$post, b$post, tolerance = 1e-14, info = info)
  }
  old <- options(quillmoor.search_tasks = 7L)
  split <- search_exhaustive(space, progress = FALSE)
  options(old)
  same_values(split, whole, "7 ranges")
  # Given rows that hold the whole space find the same reference.
  configs <- quillmoor:::enumerate_models(space)
  rows <- search_exhaustive(space, models = configs, progress = FALSE)
  pos <- match(screen_key(whole, space), screen_key(rows, space))
  expect_identical(rows$logMargLik[pos], whole$logMargLik)
  expect_identical(as.list(attr(rows, "diagnostics")[pos, ]),
                   as.list(attr(whole, "diagnostics")))
  skip_on_cran()
  skip_if_not_installed("parallel")
  same_values(search_exhaustive(space, cluster = 2, progress = FALSE), whole, "2 workers")
  on_workers <- search_exhaustive(space, models = configs, cluster = 2, progress = FALSE)
  expect_identical(on_workers$logMargLik, rows$logMargLik)
  expect_identical(attr(on_workers, "diagnostics")$screened,
                   attr(rows, "diagnostics")$screened)
})

test_that("the chain computes full values whatever the margin", {
  space <- screen_space(20)
  set.seed(4)
  chain <- suppressWarnings(search_stochastic(space, chain_length = 60, n_cache = 60,
                                              progress = FALSE))
  configs <- as.matrix(chain[space$covariates])
  for (r in seq_len(min(nrow(chain), 8))) {
    expect_identical(chain$logMargLik[r], log_marg_lik(space, configs[r, ]))
  }
  worst <- nrow(chain)
  expect_identical(chain$logMargLik[worst], log_marg_lik(space, configs[worst, ]))
})

test_that("glm_options() checks the margin", {
  # Off by default: the cheap value is no bound of the full one.
  expect_identical(glm_options(verbose = FALSE)$screenMargin, Inf)
  expect_identical(glm_options(verbose = FALSE, screen_margin = 20)$screenMargin, 20)
  expect_identical(glm_options(verbose = FALSE, screen_margin = Inf)$screenMargin, Inf)
  expect_identical(glm_options(verbose = FALSE, screen_margin = 5L)$screenMargin, 5)
  for (bad in list(0, -1, NA_real_, "20", c(10, 20), NULL, FALSE)) {
    expect_error(glm_options(screen_margin = bad), "screen_margin",
                 info = paste(deparse(bad), collapse = ""))
  }
})

test_that("a climb that fails releases the ranges waiting for its reference", {
  skip_on_cran()
  skip_if_not_installed("parallel")
  space <- screen_space(20)
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  ns <- asNamespace("quillmoor")
  suppressMessages(trace("stream_screen_reference", quote(stop("the climb failed")),
                         where = ns, print = FALSE))
  on.exit(suppressMessages(untrace("stream_screen_reference", where = ns)), add = TRUE)
  started <- Sys.time()
  expect_error(search_exhaustive(space, cluster = cl, progress = FALSE), "the climb failed")
  # The early ranges on the user's cluster finished without it and were
  # collected: the cluster answers its next call at once.
  expect_identical(unlist(parallel::clusterCall(cl, function() "answer")),
                   c("answer", "answer"))
  expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 60)
})
