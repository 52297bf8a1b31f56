# Argument checks before any work, row selection, linear-only covariates and
# their shared zero basis.

checks_data <- function(n = 40, seed = 11) {
  set.seed(seed)
  data.frame(y = rnorm(n), a = runif(n), b = rnorm(n), few = rep(1:4, length.out = n),
             g = gl(4, ceiling(n / 4), n))
}

test_that("inputs that do not fit are errors naming the argument and the limit", {
  d <- checks_data()
  space <- model_space(y ~ a + few, d, degrees = 0:3, basis_dim = 5)
  models <- search_exhaustive(space, progress = FALSE)
  big <- "at most 2,147,483,647, the largest integer R holds"
  cases <- list(
    list(quote(search_stochastic(space, chain_length = 1e10)), paste("`chain_length` must be", big)),
    list(quote(search_stochastic(space, chain_length = Inf)), paste("`chain_length` must be", big)),
    list(quote(search_stochastic(space, n_cache = 1e10)), paste("`n_cache` must be", big)),
    list(quote(search_stochastic(space, n_models = 1e10)), paste("`n_models` must be", big)),
    list(quote(search_stochastic(space, chains = Inf)), paste("`chains` must be", big)),
    list(quote(search_stochastic(space, chains = -Inf)), "`chains` must be a single whole number >= 1"),
    list(quote(search_exhaustive(space, cluster = 1e10)), "`cluster` must be at most [0-9]+ local workers"),
    list(quote(search_exhaustive(space, progress = NA)), "`progress` must be TRUE or FALSE"),
    list(quote(aggregate_models(models, cap = Inf)), paste("`cap` must be", big)),
    list(quote(model_space(y ~ a, d, degrees = c(0, 1, 1e10))),
         "`degrees` has largest degree 1e\\+10, too large for basis_dim = 10"),
    list(quote(model_space(y ~ a, d, basis_dim = 1e9)),
         "`basis_dim` must be a single whole number >= 2 and <= 100"),
    list(quote(model_space(y ~ a, transform(d, y = 3))),
         "`formula` has response 'y', which is constant"),
    list(quote(model_space(y ~ a, d, offset = d$y)),
         "`formula` has response 'y', which is constant after the offset"),
    list(quote(model_space(y ~ y, d)), "`formula` uses the response's variable\\(s\\) 'y'"),
    list(quote(model_space(y ~ a + log(abs(y)), d)), "term\\(s\\) 'log\\(abs\\(y\\)\\)'"),
    list(quote(model_space(y ~ a, transform(d, a = a * 1e200))),
         "`data` has covariate 'a' with values up to .*rescale it"),
    list(quote(model_space(y ~ a, transform(d, a = 1 + a * 1e-12))),
         "`data` has covariate 'a' whose values differ by at most .*numerically constant"),
    list(quote(model_space(y ~ a, transform(d, y = y * 1e200))),
         "`formula` has response 'y' with values up to"),
    list(quote(model_space(y ~ a + id, transform(d, id = factor(seq_len(40))))),
         "`data` has factor covariate 'id' with 40 levels for 40 rows.*at most 20 levels"),
    list(quote(model_space(y ~ a, d, subset = 1:50)), "`subset` must be a logical vector or row numbers"),
    list(quote(model_space(y ~ a, d, subset = c(TRUE, FALSE))), "`subset` is a logical vector of length 2"),
    list(quote(model_space(y ~ a, d, subset = a > 2)), "`subset` selects no rows"),
    list(quote(model_space(y ~ a, d, na.action = na.pass)), "`na.action` must be na.fail")
  )
  for (cs in cases) {
    expect_error(suppressMessages(eval(cs[[1]])), cs[[2]], info = deparse(cs[[1]]))
  }
})

# A normal and a logistic space of two smooth covariates, and the normal
# space's models table.
checks_spaces <- function() {
  d <- checks_data()
  space <- model_space(y ~ a + b, d, degrees = 0:3, basis_dim = 5)
  list(space = space,
       glm_space = model_space(I(y > 0) ~ a + b, d, family = binomial(), degrees = 0:3,
                               basis_dim = 5),
       models = search_exhaustive(space, progress = FALSE))
}

test_that("a space whose sizes were changed is refused before any work", {
  fx <- checks_spaces()
  space <- fx$space
  glm_space <- fx$glm_space
  models <- fx$models
  broken <- list(
    list(c("data", "dimSplineBasis"), .Machine$integer.max, "dimSplineBasis` differs"),
    list(c("data", "dimSplineBasis"), NA, "dimSplineBasis` differs"),
    list("basis_dim", 2^31, "`basis_dim` is not a whole number from 2 to 100"),
    list(c("data", "nCovs"), NULL, "`data$nCovs` differs"),
    list(c("data", "nObs"), 1e9, "`data$nObs` differs"),
    list(c("data", "X"), matrix(0, 3, 2), "`data$X` is not a numeric matrix"),
    list(c("data", "Z.list"), list(matrix(0, 40, 5)), "`data$Z.list` does not hold"),
    list(c("data", "continuous"), c(TRUE, NA), "`data$continuous` is not one"),
    list(c("data", "degrees"), "0:3", "its `degrees` are not"),
    list("degrees", c(0, 1, 2^31), "its `degrees` are not"),
    list("covariates", NULL, "its `covariates` are not"),
    list("family", "binomial", "its `family` is not a family object")
  )
  calls <- list(
    function(s) sample_posterior(s, c(a = 3, b = 1), samples = 10),
    function(s) average_models(models, s, samples = 10),
    function(s) search_exhaustive(s, progress = FALSE),
    function(s) log_marg_lik(s, c(a = 3, b = 1))
  )
  for (b in broken) {
    for (base in list(space, glm_space)) {
      s <- base
      s[[b[[1]]]] <- b[[2]]
      for (f in calls) {
        expect_error(f(s), "`space` is not a valid model space", info = b[[3]])
        expect_error(f(s), b[[3]], fixed = TRUE, info = b[[3]])
      }
    }
  }
})

test_that("draws that would not fit in memory are refused before sampling", {
  fx <- checks_spaces()
  space <- fx$space
  glm_space <- fx$glm_space
  models <- fx$models
  msg <- "`samples` asks for 2,147,483,647 draws of"
  expect_error(sample_posterior(space, c(a = 3, b = 1), samples = 2^31 - 1), msg)
  expect_error(sample_posterior(glm_space, c(a = 3, b = 1), samples = 2^31 - 1), msg)
  expect_error(average_models(models, space, samples = 2^31 - 1), msg)
  # The limit counts the curves: 1e7 draws of 3 + 2 + 5 numbers and two
  # curves of 101 points need 16 GiB, of 2 points 0.4 GiB.
  expect_error(sample_posterior(space, c(a = 3, b = 1), samples = 1e7),
               "draws of 212 stored numbers each")
})

test_that("a start model that cannot be evaluated is refused before the chain", {
  set.seed(2)
  d <- data.frame(y = rnorm(5), a = rnorm(5), b = rnorm(5), c = rnorm(5), e = rnorm(5))
  # n = p + 1 can be evaluated; an aliased column cannot
  d$e <- d$a - d$b
  space <- model_space(y ~ ., d, degrees = 0:1)
  expect_error(search_stochastic(space, start = c(1, 1, 1, 1), progress = FALSE),
               "`start` is a model that cannot be evaluated")
})

test_that("subset and na.action choose the rows as lm() does", {
  d <- checks_data(60)
  d$a[c(3, 9)] <- NA
  d$b[9] <- NA
  d$unused <- NA
  expect_error(model_space(y ~ a + b, d), "`data` has missing values in column\\(s\\) 'a', 'b'.*na.omit")
  space <- model_space(y ~ a + b, d, degrees = 0:3, basis_dim = 5, na.action = na.omit,
                       subset = few != 2)
  fit <- lm(y ~ a + b, d, subset = few != 2, na.action = na.omit)
  used <- as.integer(rownames(model.frame(fit)))
  expect_identical(space$rows, used)
  expect_identical(space$n, nobs(fit))
  expect_identical(space$n_omitted, 2L)
  expect_equal(space$data$y, unname(model.response(model.frame(fit))))
  expect_equal(unname(space$data$X[, "b"]), d$b[used] - mean(d$b[used]))
  expect_output(print(space), "n = 43 \\(2 rows with missing values omitted\\)")
  # The same rows through a logical subset and through "na.omit" by name.
  same <- model_space(y ~ a + b, d, degrees = 0:3, basis_dim = 5, na.action = "na.omit",
                      subset = !is.na(a) & !is.na(b) & few != 2)
  expect_identical(same$data$X, space$data$X)
  # An offset given for every row of data follows the rows kept.
  off <- seq_len(60) / 10
  with_off <- model_space(y ~ a + b, d, degrees = 0:3, basis_dim = 5, na.action = na.omit,
                          subset = few != 2, offset = off)
  expect_equal(with_off$data$y, d$y[used] - off[used])
})

test_that("linear-only covariates have no basis and change no result", {
  d <- checks_data()
  d$flag <- d$b > 0
  expect_message(space <- model_space(y ~ a + few + g + flag, d, degrees = 0:3, basis_dim = 5),
                 "Linear-only covariate \\(at most basis_dim \\+ 2 = 7 distinct values, a smooth one needs more\\): few\n$")
  zl <- space$data$Z.list
  # few, the factor g (one covariate of three columns) and flag.
  linear <- which(!space$data$continuous)
  expect_length(linear, 3)
  for (j in linear) expect_null(zl[[j]])
  expect_identical(dim(zl[[1]]), c(40L, 5L))
  # Zero blocks in their place, separate ones or one shared, give identical
  # results.
  separate <- space
  separate$data$Z.list[linear] <- lapply(linear, function(j) matrix(0, 40, 5))
  shared <- space
  shared$data$Z.list[linear] <- list(matrix(0, 40, 5))
  plain <- search_exhaustive(space, progress = FALSE)
  expect_identical(search_exhaustive(separate, progress = FALSE), plain)
  expect_identical(search_exhaustive(shared, progress = FALSE), plain)
  # A grid without spline degrees: no covariate has a basis, and no message.
  expect_silent(lin <- model_space(y ~ a + few, d, degrees = 0:1, basis_dim = 5))
  expect_true(all(vapply(lin$data$Z.list, is.null, TRUE)))
  expect_length(lin$data$Z.list, 2L)
  expect_length(lin$data$lambdas.list[[1]], 0)
  expect_length(lin$few_values, 0)
  # The same searches as with spline bases that no model of the grid uses.
  splined <- model_space(y ~ a + few, d, degrees = 0:3, basis_dim = 5)$data
  splined$rho.list <- lapply(splined$rho.list, function(r) numeric(0))
  splined$degrees <- 0:1
  configs <- enumerate_models(lin)
  utils::capture.output(zero_table <- native_exhaustive2(lin$data, "dependent", configs),
                        basis_table <- native_exhaustive2(splined, "dependent", configs))
  expect_identical(zero_table, basis_table)
  options <- list(startModel = c(0, 0), chainlength = 200L, nCache = 10L, nModels = 10L)
  set.seed(9)
  utils::capture.output(with_zero <- native_stoch_search(lin$data, "dependent", options))
  set.seed(9)
  utils::capture.output(with_basis <- native_stoch_search(splined, "dependent", options))
  expect_identical(with_zero, with_basis)
  expect_error(log_marg_lik(lin, c(1.5, 0)), "`config` has value\\(s\\) 1.5 for 'a': the grid .* without splines")
})

test_that("covariates with too few values are named once, in a message and in print", {
  d <- checks_data(12)
  expect_message(space <- model_space(y ~ a + b + few, d, degrees = 0:3, basis_dim = 10),
                 "Linear-only covariates .*: a, b, few")
  expect_identical(space$few_values, c("a", "b", "few"))
  expect_output(print(space), "linear only, at most basis_dim \\+ 2 = 12 distinct values: a, b, few")
  # Not when the user chose the smooth covariates, nor for factors.
  expect_silent(model_space(y ~ a + b, checks_data(40), basis_dim = 5, smooth = "a"))
  expect_silent(model_space(y ~ a + g, checks_data(40), basis_dim = 5))
  expect_silent(model_space(y ~ a + bin, transform(checks_data(40), bin = rep(0:1, 20)),
                            basis_dim = 5))
})
