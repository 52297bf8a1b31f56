# The default grid of degrees grows where a covariate's top degree binds; a
# grid the user gives stays as given.

wiggly_data <- function(n = 200, seed = 1) {
  set.seed(seed)
  x1 <- runif(n, -1, 1)
  x2 <- runif(n, -1, 1)
  x3 <- runif(n, -1, 1)
  b <- rbinom(n, 1, 0.5)
  f <- factor(sample(c("a", "b", "c"), n, TRUE))
  data.frame(y = x1 + sin(2 * pi * x2) + 0.5 * b + rnorm(n, sd = 0.7), x1, x2, x3, b, f)
}

wiggly_binary <- function(n = 400, seed = 3) {
  set.seed(seed)
  x1 <- runif(n, -1, 1)
  x2 <- runif(n, -1, 1)
  b <- rbinom(n, 1, 0.5)
  data.frame(y = rbinom(n, 1, plogis(x1 + 2 * sin(2 * pi * x2) + 0.5 * b)), x1, x2, b)
}

quiet_glm <- glm_options(verbose = FALSE)

# `code` run with a cap of the growth set to `value`.
with_cap <- function(name, value, code) {
  original <- get(name, envir = asNamespace("quillmoor"))
  utils::assignInNamespace(name, value, "quillmoor")
  on.exit(utils::assignInNamespace(name, original, "quillmoor"), add = TRUE)
  code
}

# The rows of `b` in the order of the configurations of `a`.
match_rows <- function(a, b, covs) {
  key <- function(t) do.call(paste, unname(as.list(t[covs])))
  match(key(a), key(b))
}

# The space with the grids a grown result ended with, given explicitly.
explicit_space <- function(models, formula, data, ...) {
  grown <- attr(models, "grown")
  model_space(formula, data, degrees = c(list(0:4), grown$to), ...)
}

expect_same_posterior <- function(grown, fixed, covs, info) {
  expect_identical(nrow(grown), nrow(fixed), info = info)
  at <- match_rows(grown, fixed, covs)
  expect_false(anyNA(at), info = info)
  expect_equal(grown$logMargLik, fixed$logMargLik[at], tolerance = 1e-10, info = info)
  expect_equal(grown$logPrior, fixed$logPrior[at], tolerance = 1e-12, info = info)
  expect_equal(grown$post, fixed$post[at], tolerance = 1e-10, info = info)
  expect_equal(inclusion_probs(grown)$included, inclusion_probs(fixed)$included,
               tolerance = 1e-10, info = info)
}

test_that("a grown default grid gives the posterior of the same grids given explicitly", {
  cases <- list(
    normal = list(formula = y ~ ., data = wiggly_data(), args = list(), covs =
                    c("x1", "x2", "x3", "b", "f")),
    binomial = list(formula = y ~ ., data = wiggly_binary(),
                    args = list(family = binomial(), control = quiet_glm),
                    covs = c("x1", "x2", "b")))
  for (kind in names(cases)) {
    case <- cases[[kind]]
    space <- do.call(model_space, c(list(case$formula, case$data), case$args))
    expect_no_warning(grown <- search_exhaustive(space, progress = FALSE))
    record <- attr(grown, "grown")
    # Only the wiggly effect grows, through two rounds, to c(0:4, 6, 8); the
    # linear effect, the 0/1 covariate and the factor keep their grids.
    expect_identical(record$covariates, "x2", info = kind)
    expect_identical(as.integer(record$to$x2), c(0:4, 6L, 8L), info = kind)
    expect_identical(record$rounds, 2L, info = kind)
    expect_identical(nrow(attr(grown, "topDegree")), 0L, info = kind)
    fixed_space <- do.call(explicit_space, c(list(grown, case$formula, case$data), case$args))
    fixed <- search_exhaustive(fixed_space, progress = FALSE)
    expect_identical(attr(grown, "numModels"), attr(fixed, "numModels"), info = kind)
    expect_same_posterior(grown, fixed, case$covs, kind)
    if (kind == "binomial") {
      at <- match_rows(grown, fixed, case$covs)
      expect_equal(attr(grown, "diagnostics")$zMode, attr(fixed, "diagnostics")$zMode[at],
                   tolerance = 1e-8, info = kind)
    } else {
      at <- match_rows(grown, fixed, case$covs)
      expect_equal(grown$R2, fixed$R2[at], tolerance = 1e-10, info = kind)
    }
    # Re-weighting takes the grown grids as the explicit space does.
    expect_equal(reweight_models(grown, "dep.linear")$post,
                 reweight_models(fixed, "dep.linear")$post[
                   match_rows(reweight_models(grown, "dep.linear"),
                              reweight_models(fixed, "dep.linear"), case$covs)],
                 tolerance = 1e-10, info = kind)
  }
})

test_that("chains over a grown grid find the posterior of the grids given explicitly", {
  cases <- list(
    normal = list(data = wiggly_data()[c("y", "x2", "b", "f")], args = list(),
                  covs = c("x2", "b", "f")),
    binomial = list(data = wiggly_binary(), args = list(family = binomial(),
                                                        control = quiet_glm),
                    covs = c("x1", "x2", "b")))
  for (kind in names(cases)) {
    case <- cases[[kind]]
    space <- do.call(model_space, c(list(y ~ ., case$data), case$args))
    set.seed(5)
    expect_no_warning(chain <- search_stochastic(space, chain_length = 3000, n_models = 1000,
                                                 progress = FALSE))
    record <- attr(chain, "grown")
    expect_identical(record$covariates, "x2", info = kind)
    expect_identical(as.integer(record$to$x2), c(0:4, 6L, 8L), info = kind)
    fixed_space <- do.call(explicit_space, c(list(chain, y ~ ., case$data), case$args))
    fixed <- search_exhaustive(fixed_space, progress = FALSE)
    # The last chain's posterior is the exact one renormalised over the
    # models it cached, and they hold nearly all of it.
    expect_identical(nrow(chain), attr(chain, "numVisited"), info = kind)
    at <- match_rows(chain, fixed, case$covs)
    expect_false(anyNA(at), info = kind)
    expect_gt(sum(fixed$post[at]), 0.999)
    expect_equal(chain$post, fixed$post[at] / sum(fixed$post[at]), tolerance = 1e-10,
                 info = kind)
    expect_equal(chain$logMargLik, fixed$logMargLik[at], tolerance = 1e-10, info = kind)
    expect_equal(chain$logPrior, fixed$logPrior[at], tolerance = 1e-12, info = kind)
  }
})

test_that("grids stay as they are without a default grid that may grow", {
  d <- wiggly_data()
  cases <- list(
    given = list(args = list(degrees = 0:4), grid = 0:4, warns = TRUE),
    grow_false = list(args = list(grow = FALSE), grid = 0:4, warns = TRUE),
    linear_only = list(args = list(smooth = FALSE), grid = 0:4, warns = FALSE),
    linear_grid = list(args = list(degrees = 0:1, grow = TRUE), grid = 0:1, warns = FALSE))
  for (kind in names(cases)) {
    case <- cases[[kind]]
    space <- do.call(model_space, c(list(y ~ ., d), case$args))
    warned <- character(0)
    models <- withCallingHandlers(search_exhaustive(space, progress = FALSE),
                                  warning = function(w) {
                                    warned <<- c(warned, conditionMessage(w))
                                    invokeRestart("muffleWarning")
                                  })
    expect_null(attr(models, "grown"), info = kind)
    expect_identical(as.integer(attr(models, "degrees")), as.integer(case$grid), info = kind)
    expect_identical(nrow(models), as.integer(quillmoor:::space_size(space)), info = kind)
    if (case$warns) {
      # The user's grid binds for the wiggly effect alone.
      expect_length(warned, 1L)
      expect_match(warned, "x2 \\(", info = kind)
      expect_false(grepl("x1 \\(|x3 \\(", warned), info = kind)
    } else {
      expect_length(warned, 0L)
    }
  }
  expect_output(print(model_space(y ~ x1 + x2, d)), "grids grow in the searches")
  printed <- utils::capture.output(print(model_space(y ~ x1 + x2, d, degrees = 0:4)))
  expect_false(any(grepl("grow", printed)))
  # A space saved before spaces recorded `grow` keeps its grid.
  saved <- model_space(y ~ x1 + x2, d)
  saved$grow <- NULL
  old_models <- suppressWarnings(search_exhaustive(saved, progress = FALSE))
  expect_null(attr(old_models, "grown"))
  expect_identical(nrow(old_models), 25L)
  # A generalised space whose covariates may not be smooth does not grow.
  binary <- wiggly_binary()
  linear_glm <- model_space(y ~ ., binary, family = binomial(), control = quiet_glm,
                            smooth = FALSE)
  glm_models <- suppressWarnings(search_exhaustive(linear_glm, progress = FALSE))
  expect_null(attr(glm_models, "grown"))
  expect_identical(nrow(glm_models), 8L)
  expect_error(model_space(y ~ x1, d, grow = NA), "`grow`")
  expect_error(model_space(y ~ x1, d, grow = c(TRUE, FALSE)), "`grow`")
  # A factor and a 0/1 covariate alone: nothing can be smooth, nothing grows.
  flat <- model_space(y ~ b + f, d)
  models <- search_exhaustive(flat, progress = FALSE)
  expect_null(attr(models, "grown"))
  expect_identical(nrow(models), 4L)
  set.seed(1)
  expect_warning(chain <- search_stochastic(model_space(y ~ x1 + x2, d, degrees = 0:4),
                                            chain_length = 500, progress = FALSE),
                 "mass of x2 \\(")
  expect_null(attr(chain, "grown"))
  expect_identical(attr(chain, "topDegree")$covariate, "x2")
})

test_that("where the cap stops growth, the warning and the printed note give one advice", {
  d <- wiggly_data()
  # A basis of 5 columns allows 5 degrees at most: 0:4 grows to c(0:4, 5),
  # whose top degree still binds.
  space <- model_space(y ~ x1 + x2, d, basis_dim = 5)
  expect_warning(models <- search_exhaustive(space, progress = FALSE),
                 paste0("5 degrees of freedom.*x2 \\(.*basis leaves no room.*",
                        "larger basis_dim \\(now 5\\)"))
  expect_identical(as.integer(attr(models, "grown")$to$x2), 0:5)
  top <- attr(models, "topDegree")
  expect_identical(top$covariate, "x2")
  advice <- attr(top, "advice")
  note <- paste(utils::capture.output(print(models)), collapse = " ")
  expect_true(grepl(advice, gsub("\\s+", " ", note), fixed = TRUE))
  expect_match(note, "Grids grown in 1 round: x2 0:4 -> 0:5")
  # One round at most: the grid that grew once still binds, and going
  # further would cost the models the advice names.
  d$y <- d$x1 + sin(3 * pi * d$x2) + rnorm(nrow(d), sd = 0.7)
  with_cap("grow_max_rounds", 1L, expect_warning(
    models <- search_exhaustive(model_space(y ~ x1 + x2, d), progress = FALSE),
                 paste0("x2 \\(.*grew for 1 round, the most.*degrees = list\\(\\.\\.\\., ",
                        "x2 = c\\(0, 1, 2, 3, 4, 6, 8, 10\\)\\) \\(40 models instead of 30\\)")))
  expect_identical(as.integer(attr(models, "grown")$to$x2), c(0:4, 6L))
  summary_text <- paste(utils::capture.output(print(summary(models))), collapse = " ")
  advice <- attr(attr(models, "topDegree"), "advice")
  expect_type(advice, "character")
  expect_true(grepl(advice, gsub("\\s+", " ", summary_text), fixed = TRUE))
})

test_that("a search that prints its progress gives the cost of a round before it", {
  space <- model_space(y ~ x1 + x2, wiggly_data())
  messages_of <- function(code) {
    msgs <- character(0)
    utils::capture.output(withCallingHandlers(code, message = function(m) {
      msgs <<- c(msgs, conditionMessage(m))
      invokeRestart("muffleMessage")
    }))
    msgs
  }
  msgs <- messages_of(search_exhaustive(space, progress = TRUE))
  expect_match(msgs[1L], paste0("growing x2 to c\\(0:4, 6\\); the space grows from 25 to 30 ",
                                "models \\(5 to evaluate\\)"))
  expect_match(msgs[2L], "growing x2 to c\\(0:4, 6, 8\\); the space grows from 30 to 35")
  set.seed(1)
  msgs <- messages_of(search_stochastic(space, chain_length = 200, progress = TRUE))
  expect_match(msgs[1L], "from 25 to 30 models; a chain of 200 iterations more")
  expect_no_message(search_exhaustive(space, progress = FALSE))
})

test_that("the size cap grows the covariates with the most mass at the top first", {
  d <- wiggly_data()
  d$x3 <- sin(2 * pi * d$x3)
  d$y <- d$y + sin(2 * pi * d$x1)
  space <- model_space(y ~ x1 + x2, d)
  first <- suppressWarnings(search_exhaustive(model_space(y ~ x1 + x2, d, grow = FALSE),
                                              progress = FALSE))
  top <- attr(first, "topDegree")
  expect_setequal(top$covariate, c("x1", "x2"))
  models <- with_cap("grow_max_factor", 1.3,
                     suppressWarnings(search_exhaustive(space, progress = FALSE)))
  expect_lte(attr(models, "numModels"), 1.3 * 25)
  expect_identical(attr(models, "grown")$covariates,
                   top$covariate[order(-top$mass, top$below)][1L])
})

test_that("averaging over a grown table takes its grids", {
  d <- wiggly_data()
  space <- model_space(y ~ x1 + x2 + b, d)
  models <- search_exhaustive(space, progress = FALSE)
  expect_true(any(models$x2 == 8))
  avg <- average_models(models, space, samples = 200)
  expect_true(all(c("x1", "x2") %in% names(avg$curves)))
  expect_identical(as.integer(avg$space$covariate_degrees$x2), c(0:4, 6L, 8L))
  binary <- wiggly_binary()
  glm_space <- model_space(y ~ ., binary, family = binomial(), control = quiet_glm)
  glm_models <- search_exhaustive(glm_space, progress = FALSE)
  glm_avg <- average_models(glm_models, glm_space, top = 3, samples = 60)
  expect_true("x2" %in% names(glm_avg$curves))
  expect_identical(as.integer(glm_avg$space$covariate_degrees$x2), c(0:4, 6L, 8L))
  # The space the table records is that of the explicit grids.
  grown <- quillmoor:::models_space(models, space)
  fixed <- model_space(y ~ x1 + x2 + b, d, degrees = list(0:4, x2 = c(0:4, 6, 8)))
  expect_identical(grown$data, fixed$data)
  expect_identical(grown$degrees, fixed$degrees)
  expect_identical(grown$covariate_degrees, fixed$covariate_degrees)
  # Growing a space gives the data of the explicit grids, for weighted normal
  # and for generalised spaces too.
  d$w <- runif(nrow(d), 0.5, 2)
  d$yb <- rbinom(nrow(d), 1, plogis(d$y))
  grids <- list(x1 = 0:4, x2 = c(0:4, 6, 8), b = 0:1)
  cases <- list(weighted = list(formula = y ~ x1 + x2 + b, args = list(weights = d$w)),
                binomial = list(formula = yb ~ x1 + x2 + b,
                                args = list(family = binomial(), control = quiet_glm)))
  for (kind in names(cases)) {
    case <- cases[[kind]]
    base <- do.call(model_space, c(list(case$formula, d), case$args))
    explicit <- do.call(model_space, c(list(case$formula, d,
                                            degrees = list(0:4, x2 = c(0:4, 6, 8))),
                                       case$args))
    expect_equal(quillmoor:::grow_space(base, grids)$data, explicit$data, tolerance = 0,
                 info = kind)
  }
})

test_that("the check of the next degree is the ratio of the moved models' posterior mass", {
  d <- wiggly_data()
  space <- model_space(y ~ x1 + x2, d, degrees = 0:4)
  models <- suppressWarnings(search_exhaustive(space, progress = FALSE))
  top <- quillmoor:::top_degree_mass(models[c("x1", "x2")], models$post, space)
  expect_identical(top$covariate, "x2")
  checked <- quillmoor:::confirm_top_degree(top, space, models[c("x1", "x2")],
                                            models$logMargLik, models$post, "dependent",
                                            evidence_needed = 0)
  # Brute force: the space with 6 added for x2, and the mass there of the 5
  # models at x2 = 4 (all of them: fewer than the probes) against that of
  # the same models with x2 = 6.
  wide <- search_exhaustive(model_space(y ~ x1 + x2, d, degrees = list(0:4, x2 = c(0:4, 6))),
                            progress = FALSE)
  ratio <- sum(wide$post[wide$x2 == 6]) / sum(wide$post[wide$x2 == 4])
  expect_equal(checked$evidence, ratio, tolerance = 1e-10)
  none <- quillmoor:::confirm_top_degree(top, space, models[c("x1", "x2")],
                                         models$logMargLik, models$post, "dependent",
                                         evidence_needed = ratio * 1.01)
  expect_identical(nrow(none), 0L)
})

test_that("grids print as R code and grow within the basis", {
  cases <- list(list(g = 0:4, code = "0:4", nxt = c(0:4, 6L), basis = 10L),
                list(g = c(0:4, 6L), code = "c(0:4, 6)", nxt = c(0:4, 6L, 8L), basis = 10L),
                list(g = c(0L, 1L), code = "c(0, 1)", nxt = c(0L, 1L, 3L), basis = 10L),
                list(g = c(0:2, 5L), code = "c(0:2, 5)", nxt = c(0:2, 5L, 6L), basis = 6L),
                list(g = 0:6, code = "0:6", nxt = NULL, basis = 6L))
  for (case in cases) {
    expect_identical(quillmoor:::deparse_grid(case$g), case$code)
    expect_identical(quillmoor:::next_grid(case$g, case$basis), case$nxt)
  }
})

test_that("the top-degree finding names each covariate's degree where the grids end apart", {
  one <- data.frame(covariate = c("a", "b"), degree = c(4, 4), mass = c(0.9, 0.61))
  apart <- data.frame(covariate = c("a", "b"), degree = c(8, 4), mass = c(0.9, 0.61))
  attr(apart, "stopped") <- "why"
  expect_identical(quillmoor:::top_degree_finding(one),
                   paste0("top degree of the grid (4 degrees of freedom) holds most of the ",
                          "posterior mass of a (0.90), b (0.61)"))
  expect_identical(quillmoor:::top_degree_finding(apart),
                   paste0("top degrees of their grids hold most of the posterior mass of ",
                          "a (8 degrees of freedom: 0.90), b (4 degrees of freedom: 0.61) (why)"))
})

test_that("a model of a grown table is evaluated and sampled on the space it came from", {
  cases <- list(
    normal = list(data = wiggly_data()[c("y", "x1", "x2", "b")], args = list()),
    binomial = list(data = wiggly_binary(), args = list(family = binomial(),
                                                        control = quiet_glm)))
  for (kind in names(cases)) {
    case <- cases[[kind]]
    space <- do.call(model_space, c(list(y ~ ., case$data), case$args))
    models <- search_exhaustive(space, progress = FALSE)
    best <- models[1L, space$covariates]
    expect_identical(best$x2, 8, info = kind)
    fixed <- do.call(model_space, c(list(y ~ ., case$data,
                                         degrees = list(0:4, x2 = c(0:4, 6, 8))), case$args))
    expect_equal(log_marg_lik(space, unlist(best)), models$logMargLik[1L], tolerance = 1e-10,
                 info = kind)
    expect_equal(log_marg_lik(space, unlist(best)), log_marg_lik(fixed, unlist(best)),
                 tolerance = 1e-12, info = kind)
    set.seed(4)
    post <- sample_posterior(space, best, samples = 40, curve_points = 7)
    set.seed(4)
    post_fixed <- sample_posterior(fixed, best, samples = 40, curve_points = 7)
    expect_identical(post$draws, post_fixed$draws, info = kind)
    expect_identical(post$curves, post_fixed$curves, info = kind)
    # A grid given as it is still refuses degrees beyond its top.
    expect_error(log_marg_lik(model_space(y ~ ., case$data, degrees = 0:4), unlist(best)),
                 "whole degree up to 4")
  }
})

# The evidence of one covariate's next degree as a check of that covariate
# alone computes it: the space with its next degree added, its moved models
# evaluated there.
evidence_alone <- function(space, v, degree, configs, log_marg_lik, post, model_prior) {
  configs <- as.matrix(configs)
  grids <- quillmoor:::allowed_degrees(space)
  names(grids) <- space$covariates
  wider <- quillmoor:::next_grid(grids[[v]], space$basis_dim)
  if (is.null(wider)) return(NA_real_)
  j <- match(v, space$covariates)
  at_top <- which(configs[, j] == degree & is.finite(log_marg_lik))
  at_top <- utils::head(at_top[order(post[at_top], decreasing = TRUE)], 20L)
  if (length(at_top) == 0L) return(NA_real_)
  grids[[v]] <- wider
  probe <- quillmoor:::grow_space(space, grids)
  kept <- configs[at_top, , drop = FALSE]
  storage.mode(kept) <- "integer"
  moved <- kept
  moved[, j] <- max(wider)
  computation <- quillmoor:::search_computation(probe, FALSE)
  if (!is.null(computation)) computation$screenMargin <- Inf
  res <- suppressWarnings(quillmoor:::native_search_exhaustive(
    quillmoor:::space_kind_name(probe), probe$data, model_prior, moved, computation))
  prior <- function(x) {
    quillmoor:::model_log_prior(x, model_prior, space$data$continuous, probe$degrees,
                                quillmoor:::allowed_degrees(probe))
  }
  log_moved <- res$logMargLik + prior(moved)
  log_moved <- log_moved[is.finite(log_moved)]
  if (length(log_moved) == 0L) return(0)
  exp(quillmoor:::log_sum_exp(log_moved) -
        quillmoor:::log_sum_exp(log_marg_lik[at_top] + prior(kept)))
}

test_that("the models of every covariate checked in one call give each covariate's own evidence", {
  d <- wiggly_data()
  d$x4 <- sin(3 * d$x3)
  d$y <- d$y + 1.5 * d$x4^3
  db <- wiggly_binary()
  set.seed(5)
  dp <- data.frame(y = rpois(200, exp(0.3 + sin(2 * pi * d$x2) + d$x4)), x2 = d$x2,
                   x4 = d$x4, b = d$b, f = d$f)
  cases <- list(
    normal = list(y ~ ., d, list(degrees = 0:3), "dependent"),
    grids = list(y ~ ., d, list(degrees = list(0:3, x2 = c(0:4, 6))), "uniform"),
    poisson = list(y ~ ., dp, list(family = poisson(), degrees = 0:3, control = quiet_glm),
                   "dependent"),
    binomial = list(y ~ ., db, list(family = binomial(), degrees = 0:2, control = quiet_glm),
                    "independent"),
    basis = list(y ~ x2 + x4, d, list(degrees = 0:5, basis_dim = 5), "dependent"))
  n_probed <- 0L
  for (kind in names(cases)) {
    case <- cases[[kind]]
    space <- do.call(model_space, c(list(case[[1]], case[[2]]), case[[3]]))
    covs <- space$covariates
    models <- suppressWarnings(search_exhaustive(space, model_prior = case[[4]],
                                                 progress = FALSE))
    top <- quillmoor:::top_degree_mass(models[covs], models$post, space)
    # Every covariate that may be smooth, binding or not.
    smooth <- covs[space$data$continuous]
    grids <- quillmoor:::allowed_degrees(space)
    names(grids) <- covs
    all_top <- data.frame(covariate = smooth,
                          degree = vapply(grids[smooth], max, 1), mass = 0.5, below = 0.1,
                          stringsAsFactors = FALSE)
    for (tp in list(top, all_top)) {
      if (nrow(tp) == 0L) next
      checked <- quillmoor:::top_degree_probe(tp, space, models[covs], models$logMargLik,
                                              models$post, case[[4]])
      alone <- vapply(seq_len(nrow(tp)), function(i) {
        evidence_alone(space, tp$covariate[i], tp$degree[i], models[covs], models$logMargLik,
                       models$post, case[[4]])
      }, 1)
      expect_identical(checked$top$evidence, alone, info = kind)
      n_probed <- n_probed + sum(!is.na(alone))
      # Filtering what the check found is the check itself.
      expect_identical(quillmoor:::confirm_top_degree(checked$top, space, evidence_needed = 1),
                       quillmoor:::confirm_top_degree(tp, space, models[covs],
                                                      models$logMargLik, models$post,
                                                      case[[4]], evidence_needed = 1),
                       info = kind)
    }
  }
  # The cases probe covariates, including several in one call.
  expect_gt(n_probed, 8L)
})

test_that("a grown round that takes the check's models equals one that evaluates them", {
  cases <- list(
    normal = list(y ~ ., wiggly_data(), list()),
    binomial = list(y ~ ., wiggly_binary(), list(family = binomial(), control = quiet_glm)))
  for (kind in names(cases)) {
    case <- cases[[kind]]
    space <- do.call(model_space, c(list(case[[1]], case[[2]]), case[[3]]))
    covs <- space$covariates
    first <- quillmoor:::search_enumerate(space, "dependent", 10000, NULL, FALSE, NULL,
                                          warn_top = FALSE)
    checked <- quillmoor:::top_degree_probe(attr(first, "topDegree"), space, first[covs],
                                            first$logMargLik, first$post, "dependent")
    top <- quillmoor:::confirm_top_degree(checked$top, space,
                                          evidence_needed = quillmoor:::grow_evidence)
    plan <- quillmoor:::grow_round(space, top, quillmoor:::space_size(space), 1L)
    expect_false(is.null(plan$space), info = kind)
    added <- quillmoor:::enumerate_models(plan$space)
    known <- quillmoor:::probe_rows(checked$probe, added, plan$space)
    # The models the check moved are among those the round adds.
    expect_gt(sum(!is.na(known)), 0L)
    reused <- quillmoor:::extend_enumeration(first, space, plan$space, "dependent", NULL,
                                             FALSE, checked$probe)
    evaluated <- quillmoor:::extend_enumeration(first, space, plan$space, "dependent", NULL,
                                                FALSE, NULL)
    expect_identical(reused, evaluated, info = kind)
  }
})

test_that("given models evaluated on the data prepared for every grown grid equal those of their own space", {
  d <- wiggly_data()
  db <- wiggly_binary()
  set.seed(7)
  dp <- data.frame(y = rpois(200, exp(0.3 + sin(2 * pi * d$x2))), x1 = d$x1, x2 = d$x2,
                   b = d$b, f = d$f)
  cases <- list(
    normal = list(y ~ ., d, list()),
    basis = list(y ~ x1 + x2 + b, d, list(basis_dim = 6)),
    poisson = list(y ~ ., dp, list(family = poisson(), control = quiet_glm)),
    binomial = list(y ~ ., db, list(family = binomial(), control = quiet_glm)))
  for (kind in names(cases)) {
    case <- cases[[kind]]
    space <- do.call(model_space, c(list(case[[1]], case[[2]]), case[[3]]))
    universe <- quillmoor:::grow_universe(space)
    grids <- quillmoor:::allowed_degrees(space)
    names(grids) <- space$covariates
    # Every round's grids, and the check beyond the last, lie in the universe.
    wide <- quillmoor:::allowed_degrees(universe)
    for (j in which(space$data$continuous)) {
      g <- grids[[j]]
      for (round in 1:4) {
        g <- quillmoor:::next_grid(g, space$basis_dim)
        if (is.null(g)) break
        expect_true(all(g %in% wide[[j]]), info = kind)
      }
    }
    grown_grids <- grids
    smooth <- space$covariates[space$data$continuous]
    grown_grids[[smooth[1]]] <- quillmoor:::next_grid(grids[[smooth[1]]], space$basis_dim)
    grown <- quillmoor:::grow_space(space, grown_grids)
    configs <- quillmoor:::enumerate_models(grown)
    configs <- configs[configs[, smooth[1]] == max(grown_grids[[smooth[1]]]), , drop = FALSE]
    prepared <- quillmoor:::grow_prepared(space)
    computation <- quillmoor:::search_computation(grown, FALSE)
    own <- quillmoor:::native_search_exhaustive(quillmoor:::space_kind_name(grown),
                                                grown$data, "dependent", configs, computation)
    shared <- quillmoor:::native_search_exhaustive(quillmoor:::space_kind_name(grown),
                                                   prepared, "dependent", configs,
                                                   computation)
    expect_gte(nrow(configs), 10L)
    expect_identical(shared$logMargLik, own$logMargLik, info = kind)
    expect_identical(shared$R2, own$R2, info = kind)
    expect_identical(attr(shared, "diagnostics"), attr(own, "diagnostics"), info = kind)
    expect_identical(attr(shared, "warnings"), attr(own, "warnings"), info = kind)
    # Prepared data of the other kind of space are refused by name.
    other <- if (kind %in% c("normal", "basis")) "glm" else "normal"
    expect_error(quillmoor:::native_search_exhaustive(
      other, prepared, "dependent", configs,
      if (other == "glm") quillmoor:::search_computation(
        do.call(model_space, c(list(y ~ ., db), list(family = binomial(),
                                                     control = quiet_glm))), FALSE)),
      "prepared \"data\" are of a")
  }
})
