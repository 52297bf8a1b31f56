# The search entry points called directly with prepared data lists.

exhaustive2 <- function(data, prior, configs) {
  .Call("cpp_exhaustive2", data, prior, configs, PACKAGE = "quillmoor")
}
stoch <- function(data, prior, options) {
  .Call("cpp_stochSearch", data, prior, options, PACKAGE = "quillmoor")
}
all_configs <- function(grids) {
  as.matrix(expand.grid(grids, KEEP.OUT.ATTRS = FALSE))
}

test_that("the progress bar draws its scale, ruler and marks", {
  data <- native_data(n = 30, n_covs = 2)
  cases <- list(
    list(rows = 100, scale = "----25---50---75---100", ruler = "----|----|----|----|", marks = 20),
    list(rows = 7, scale = "----71-", ruler = "----|--", marks = 7),
    list(rows = 45, scale = "----25---50---75---100", ruler = "----|----|----|----|", marks = 23),
    list(rows = 39, scale = "----25---50---75---100", ruler = "----|----|----|----|", marks = 39)
  )
  for (case in cases) {
    configs <- matrix(rep(c(1L, 0L), case$rows), ncol = 2, byrow = TRUE)
    out <- capture.output(exhaustive2(data, "dependent", configs))
    expect_identical(out[1], case$scale, info = case$rows)
    expect_identical(out[2], case$ruler, info = case$rows)
    expect_identical(out[3], strrep("=", case$marks), info = case$rows)
  }
  # No rows: no bar and no failure.
  empty <- with_console(exhaustive2(data, "dependent", matrix(integer(), 0, 2)))
  expect_identical(nrow(empty$value), 0L)
})

test_that("exhaustive search: columns, priors, and posterior over the given rows", {
  data <- native_data(n = 50, n_covs = 2, continuous = c(FALSE, FALSE))
  configs <- all_configs(list(0:1, 0:1))
  res <- with_console(exhaustive2(data, "dependent", configs))$value
  expect_identical(names(res), c("R2", "logMargLik", "logPrior", "post"))
  expect_equal(res$logPrior, -log(3) - c(0, log(2), log(2), 0))
  expect_equal(sum(res$post), 1)
  expect_identical(res$R2[1], 0)
  # Posterior from the columns: exp(logPost) normalised.
  lp <- res$logMargLik + res$logPrior
  expect_equal(res$post, exp(lp - max(lp)) / sum(exp(lp - max(lp))))

  one <- with_console(exhaustive2(data, "exponential", configs[4, , drop = FALSE]))$value
  expect_identical(one$post, 1)
  twice <- with_console(exhaustive2(data, "dependent", configs[c(2, 2), ]))$value
  expect_equal(twice$post, c(0.5, 0.5))
  # A double matrix is read as integers; a factor prior name as its label.
  dbl <- with_console(exhaustive2(data, factor("dependent"), configs + 0))$value
  expect_equal(dbl, res)
})

test_that("a model that cannot be evaluated leaves every probability undefined", {
  data <- native_data(n = 40, n_covs = 3, continuous = rep(FALSE, 3))
  data$X[, 3] <- data$X[, 1] + data$X[, 2]
  configs <- all_configs(list(0:1, 0:1, 0:1))
  for (ord in list(seq_len(8), rev(seq_len(8)))) {
    res <- with_console(exhaustive2(data, "dependent", configs[ord, ]))$value
    full <- which(rowSums(configs[ord, ]) == 3)
    expect_true(is.nan(res$logMargLik[full]))
    expect_true(all(is.finite(res$logMargLik[-full])))
    expect_true(all(is.nan(res$post)))
  }
})

test_that("the stochastic search prints its summary and keeps its start model", {
  data <- native_data(n = 60, n_covs = 3)
  opts <- list(startModel = c(0, 1, 2), chainlength = 0L, nCache = 10L, nModels = 5L)
  run <- with_console(stoch(data, "dependent", opts))
  res <- run$value
  expect_length(res, 1)
  expect_identical(res[[1]]$configuration, c(0, 1, 2))
  expect_identical(res[[1]]$information$post, 1)
  expect_identical(res[[1]]$information$hits, 0L)
  expect_identical(attr(res, "numVisited"), 1L)
  expect_identical(names(attr(res, "inclusionProbs")), c("included", "smooth"))
  expect_match(run$console, "Number of non-identifiable model proposals:     0", fixed = TRUE)
  expect_match(run$console, "Number of total cached models:                  1", fixed = TRUE)
  expect_match(run$console, "Number of returned models:                      1", fixed = TRUE)

  # A cache of one holds only the best model seen.
  set.seed(5)
  small <- with_console(stoch(data, "dependent", modifyList(opts, list(chainlength = 200L, nCache = 1L))))$value
  expect_identical(attr(small, "numVisited"), 1L)
})

test_that("a start model that cannot be evaluated is never left", {
  # n < p + 1
  data <- native_data(n = 3, n_covs = 3)
  opts <- list(startModel = c(1, 1, 1), chainlength = 25L, nCache = 10L, nModels = 5L)
  set.seed(2)
  res <- with_console(stoch(data, "dependent", opts))$value
  best <- Filter(function(m) identical(m$configuration, c(1, 1, 1)), res)
  expect_length(best, 1)
  expect_identical(best[[1]]$information$hits, 25L)
})

test_that("the chain follows R's generator and reproduces under set.seed", {
  data <- native_data(n = 60, n_covs = 4)
  opts <- list(startModel = c(0, 0, 0, 0), chainlength = 300L, nCache = 50L, nModels = 50L)
  set.seed(99)
  a <- with_console(stoch(data, "dependent", opts))$value
  after_a <- runif(1)
  set.seed(99)
  b <- with_console(stoch(data, "dependent", opts))$value
  after_b <- runif(1)
  expect_identical(a, b)
  # The generator state was stored back: R continues the same stream.
  expect_identical(after_a, after_b)
  set.seed(100)
  c2 <- with_console(stoch(data, "dependent", opts))$value
  expect_false(identical(a, c2))
})

test_that("a long chain on a small space recovers the exhaustive posterior", {
  data <- native_data(n = 80, n_covs = 3, continuous = c(TRUE, TRUE, FALSE))
  configs <- all_configs(list(0:4, 0:4, 0:1))
  ex <- with_console(exhaustive2(data, "dependent", configs))$value
  set.seed(3)
  opts <- list(startModel = c(0, 0, 0), chainlength = 20000L, nCache = 100L, nModels = 100L)
  ch <- with_console(stoch(data, "dependent", opts))$value
  # The cache normalises over the models it holds: compare with the
  # exhaustive posterior restricted to those and renormalised.
  expect_gt(attr(ch, "numVisited"), 40L)
  cfg <- t(vapply(ch, function(m) m$configuration, numeric(3)))
  post <- vapply(ch, function(m) m$information$post, numeric(1))
  key_ch <- apply(cfg, 1, paste, collapse = "-")
  key_ex <- apply(configs, 1, paste, collapse = "-")
  seen <- key_ex %in% key_ch
  lp <- ex$logMargLik + ex$logPrior
  restricted <- exp(lp[seen] - max(lp[seen]))
  restricted <- restricted / sum(restricted)
  expect_equal(post, restricted[match(key_ch, key_ex[seen])], tolerance = 1e-10)
  expect_equal(attr(ch, "logNormConst"),
               max(lp[seen]) + log(sum(exp(lp[seen] - max(lp[seen])))), tolerance = 1e-12)
  # Visit frequencies approach the posterior for a long chain.
  hits <- vapply(ch, function(m) m$information$hits, integer(1))
  expect_lt(max(abs(hits / sum(hits) - post)), 0.05)
  # Inclusion probabilities are sums of posterior probabilities.
  inc <- attr(ch, "inclusionProbs")
  expect_equal(inc$included, unname(colSums(restricted * (configs[seen, ] > 0))), tolerance = 1e-10)
  expect_equal(inc$smooth, unname(colSums(restricted * (configs[seen, ] > 1))), tolerance = 1e-10)
})

test_that("bad input to the search entry points is an R error, never a crash", {
  data <- native_data(n = 30, n_covs = 2)
  ok_opts <- list(startModel = c(0, 1), chainlength = 5L, nCache = 5L, nModels = 5L)
  configs <- matrix(c(0L, 1L), 1)
  bad <- list(
    list(quote(exhaustive2(data[setdiff(names(data), "dimSplineBasis")], "dependent", configs)), "dimSplineBasis"),
    list(quote(exhaustive2(data, "dependent", c(0L, 1L))), "matrix"),
    list(quote(exhaustive2(modifyList(data, list(degrees = c(1L, 2L))), "dependent", configs)), "Degree vector must start with 0, 1 !"),
    list(quote(exhaustive2(modifyList(data, list(y = 1:5 + 0)), "dependent", configs)), "y"),
    list(quote(exhaustive2(modifyList(data, list(X = data$X[, 1, drop = FALSE])), "dependent", configs)), "X"),
    list(quote(exhaustive2(replace(data, "Z.list", list(data$Z.list[1])), "dependent", configs)), "Z.list"),
    list(quote(exhaustive2(replace(data, "Z.list", list(list(data$Z.list[[1]], matrix(0, 30, 3)))), "dependent", configs)), "Z.list"),
    list(quote(exhaustive2(modifyList(data, list(nObs = "a")), "dependent", configs)), "compatible|single"),
    list(quote(exhaustive2(data, "dependent", matrix(c(9L, 0L), 1))), "rho.list"),
    list(quote(exhaustive2(data, "dependent", matrix(0L, 1, 1))), "columns"),
    list(quote(stoch(data, "dependent", ok_opts[-1])), "startModel"),
    list(quote(stoch(data, "dependent", modifyList(ok_opts, list(startModel = c(0, 1, 1))))), "startModel"),
    list(quote(stoch(data, "dependent", modifyList(ok_opts, list(nCache = 0L)))), "nCache"),
    list(quote(stoch(data, "dependent", modifyList(ok_opts, list(chainlength = 1:2)))), "single value"),
    list(quote(.Call("cpp_logMargLik", c(1, 0), list(), PACKAGE = "quillmoor")), "index out of bounds"),
    list(quote(.Call("cpp_logMargLik", 1, data, PACKAGE = "quillmoor")), "fewer entries"),
    list(quote(.Call("cpp_calculateModel", c(2, 0), data, PACKAGE = "quillmoor")), "Z.tcrossprod.list"),
    list(quote(.Call("cpp_aggregateModelsTable", list(), 0.5, 2L, PACKAGE = "quillmoor")), "no columns"),
    list(quote(.Call("cpp_aggregateModelsTable", list(1:2), c(0.5, 0.2, 0.3), 2L, PACKAGE = "quillmoor")), "entries")
  )
  for (case in bad) {
    expect_error(capture.output(eval(case[[1]])), case[[2]], info = paste(deparse(case[[1]]), collapse = ""))
  }
  # A start model off the grid fails once a move leaves the grid.
  set.seed(1)
  gapped <- modifyList(data, list(degrees = c(0L, 1L, 2L, 4L)))
  off <- modifyList(ok_opts, list(startModel = c(3, 0), chainlength = 200L))
  expect_error(capture.output(stoch(gapped, "dependent", off)), "grid")
  # Extra and reordered list elements are fine.
  shuffled <- c(rev(data), list(extra = "ignored"))
  expect_identical(capture.output(a <- exhaustive2(shuffled, "dependent", configs)),
                   capture.output(b <- exhaustive2(data, "dependent", configs)))
  expect_identical(a, b)
})

test_that("meta models collapse spline degrees at the cap", {
  agg <- function(cols, probs, cap) {
    .Call("cpp_aggregateModelsTable", cols, probs, cap, PACKAGE = "quillmoor")
  }
  r1 <- agg(list(c(0L, 4L), c(2L, 3L)), c(0.25, 0.75), 2L)
  expect_identical(r1$metaConfig, c("0-2", "2-2"))
  expect_identical(r1$metaProb, c("0-2" = 0.25, "2-2" = 0.75))
  r2 <- agg(list(c(3, 5), c(1, 1)), c(0.4, 0.6), 3L)
  expect_identical(r2$metaConfig, c("3-1", "3-1"))
  expect_identical(r2$metaProb, c("3-1" = 1))
  # Keys order as text.
  r3 <- agg(list(c(0L, 0L), c(10L, 2L)), c(0.5, 0.5), 10L)
  expect_identical(names(r3$metaProb), c("0-10", "0-2"))
  r4 <- agg(list(c(0L, 3L)), c(0.3, 0.7), -1L)
  expect_identical(r4$metaProb, c("-1" = 1))
})

test_that("a call with the wrong number of arguments is refused by R", {
  expect_error(.Call("cpp_logMargLikHypergn", 10L, 2L, 3, PACKAGE = "quillmoor"),
               "Incorrect number of arguments")
  expect_error(.Call("cpp_exhaustive2", list(), PACKAGE = "quillmoor"),
               "Incorrect number of arguments")
})
