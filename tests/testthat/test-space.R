# Building model spaces: covariates, the native data list, the model space,
# and the errors for bad input.

space_data <- function(n = 40, seed = 3) {
  set.seed(seed)
  data.frame(
    y = rnorm(n),
    a = runif(n),
    b = round(runif(n, 0, 10), 2),
    few = rep(1:4, length.out = n),
    flag = rep(c(TRUE, FALSE), length.out = n),
    grp = factor(rep(c("lo", "mid", "hi"), length.out = n), levels = c("lo", "mid", "hi")),
    txt = rep(c("u", "v"), length.out = n),
    stringsAsFactors = FALSE
  )
}

test_that("the data list has exactly the native keys, with the right types", {
  d <- space_data()
  space <- model_space(y ~ a + few + b, d, degrees = 0:3, basis_dim = 5)
  dl <- space$data
  expect_identical(names(dl), c("y", "X", "Z.list", "rho.list", "lambdas.list", "nObs",
                                "nCovs", "dimSplineBasis", "continuous", "gPrior",
                                "degrees", "bfMethod"))
  expect_identical(dl$bfMethod, "integral")
  expect_identical(dl$nObs, 40L)
  expect_identical(dl$nCovs, 3L)
  expect_identical(dl$dimSplineBasis, 5L)
  expect_identical(dl$degrees, 0:3)
  expect_identical(dl$gPrior, "hyper-g/n")
  expect_identical(dl$continuous, c(TRUE, FALSE, TRUE))
  expect_equal(dl$y, d$y)
  expect_identical(colnames(dl$X), c("a", "few", "b"))
  expect_equal(unname(colMeans(dl$X)), rep(0, 3), tolerance = 1e-12)
  expect_equal(dl$X[, "b"], d$b - mean(d$b))
  expect_length(dl$Z.list, 3L)
  for (j in c(1, 3)) expect_equal(dim(dl$Z.list[[j]]), c(40L, 5L))
  # A linear-only covariate: no basis, no eigenvalues, no spline variances.
  expect_null(dl$Z.list[[2]])
  expect_length(dl$lambdas.list[[2]], 0)
  expect_length(dl$rho.list[[2]], 0)
  # Smooth ones: one rho per whole degree 2..3, basis_dim eigenvalues.
  expect_length(dl$rho.list[[1]], 2)
  expect_length(dl$lambdas.list[[3]], 5)
  expect_null(dl$Z.tcrossprod.list)
  expect_identical(space$covariates, c("a", "few", "b"))
  expect_identical(space$response, "y")
  expect_identical(names(space$centres), c("a", "few", "b"))
  expect_equal(unname(space$centres["b"]), mean(d$b))
  expect_null(space$basis$few)
  expect_named(space$basis$a, c("knots", "range", "eigen", "ortho", "rotation"))
  expect_equal(spline_basis_eval(space$basis$b, d$b), dl$Z.list[[3]], tolerance = 1e-12)
})

test_that("covariates: factors, characters and logicals are linear-only", {
  d <- space_data()
  # A factor (and a character column) is one covariate with its treatment
  # contrast columns ...
  space <- model_space(y ~ grp + txt + flag + a, d, basis_dim = 5)
  expect_identical(space$covariates, c("grp", "txt", "flag", "a"))
  expect_identical(colnames(space$data$X), c("grp.mid", "grp.hi", "txt.v", "flag", "a"))
  expect_identical(space$data$linearColumns, c(2L, 1L, 1L, 1L))
  expect_identical(space$data$continuous, c(FALSE, FALSE, FALSE, TRUE))
  expect_equal(space$data$X[, "grp.hi"], (d$grp == "hi") - mean(d$grp == "hi"))
  expect_equal(space$data$X[, "flag"], d$flag - mean(d$flag))
  expect_identical(space$terms$type, c("factor", "factor", "logical", "numeric"))
  expect_identical(space$terms$term, c("grp", "txt", "flag", "a"))
  # ... or, on request, its level indicators as separate covariates.
  space <- model_space(y ~ grp + txt + flag + a, d, basis_dim = 5, factors = "indicators")
  expect_identical(space$covariates, c("grp.mid", "grp.hi", "txt.v", "flag", "a"))
  expect_null(space$data$linearColumns)
  expect_identical(space$data$continuous, c(FALSE, FALSE, FALSE, FALSE, TRUE))
  expect_equal(space$data$X[, "grp.hi"], (d$grp == "hi") - mean(d$grp == "hi"))
  expect_identical(space$terms$type, c("factor", "factor", "factor", "logical", "numeric"))
  expect_identical(space$terms$term, c("grp", "grp", "txt", "flag", "a"))
})

test_that("`y ~ .` takes every other column, and transformations work", {
  d <- space_data()[c("y", "a", "b", "few")]
  expect_identical(model_space(y ~ ., d, basis_dim = 5)$covariates, c("a", "b", "few"))
  d$y <- exp(d$y)
  space <- model_space(log(y) ~ log(b + 1) + a, d, basis_dim = 5)
  expect_identical(space$covariates, c("log(b + 1)", "a"))
  expect_identical(space$response, "log(y)")
  expect_equal(space$data$y, log(d$y))
  expect_equal(space$data$X[, 1], log(d$b + 1) - mean(log(d$b + 1)))
})

test_that("which covariates may be smooth", {
  d <- space_data()
  cases <- list(
    list(smooth = NULL, expect = c(TRUE, TRUE, FALSE)),
    list(smooth = TRUE, expect = c(TRUE, TRUE, FALSE)),
    list(smooth = FALSE, expect = c(FALSE, FALSE, FALSE)),
    list(smooth = "b", expect = c(FALSE, TRUE, FALSE))
  )
  for (cs in cases) {
    space <- model_space(y ~ a + b + few, d, basis_dim = 5, smooth = cs$smooth)
    expect_identical(space$data$continuous, cs$expect,
                     info = paste(deparse(cs$smooth)))
  }
  # More than basis_dim + 2 distinct values are needed.
  d$k7 <- rep(1:7, length.out = 40)
  d$k8 <- rep(1:8, length.out = 40)
  space <- model_space(y ~ k7 + k8, d, basis_dim = 5)
  expect_identical(space$data$continuous, c(FALSE, TRUE))
})

test_that("the g prior and the offset", {
  d <- space_data()
  expect_identical(model_space(y ~ a, d, basis_dim = 5, g_prior = "hyper-g")$data$gPrior,
                   "hyper-g")
  expect_identical(model_space(y ~ a, d, basis_dim = 5, g_prior = "hyper-g/n")$data$gPrior,
                   "hyper-g/n")
  off <- seq(0, 1, length.out = 40)
  expect_equal(model_space(y ~ a, d, basis_dim = 5, offset = off)$data$y, d$y - off)
  expect_s3_class(model_space(y ~ a, d, family = "gaussian", basis_dim = 5), "quillmoor_space")
  expect_s3_class(model_space(y ~ a, d, family = gaussian, basis_dim = 5), "quillmoor_space")
})

test_that("the model space is enumerated completely", {
  d <- space_data()
  space <- model_space(y ~ a + flag + b + grp, d, degrees = c(0, 1, 2, 4), basis_dim = 5)
  models <- enumerate_models(space)
  # The factor of three levels is one covariate in or out.
  expect_identical(space_size(space), 4 * 2 * 4 * 2)
  expect_identical(nrow(models), 64L)
  expect_identical(colnames(models), space$covariates)
  expect_type(models, "integer")
  expect_false(anyDuplicated(apply(models, 1, paste, collapse = "-")) > 0)
  expect_setequal(unique(models[, "a"]), c(0L, 1L, 2L, 4L))
  expect_setequal(unique(models[, "flag"]), 0:1)
  expect_setequal(unique(models[, "grp"]), 0:1)
  expect_identical(models[1, ], setNames(rep(0L, 4), space$covariates))
})

test_that("the n x n cross products are added only on demand", {
  d <- space_data(n = 25)
  space <- model_space(y ~ a + few, d, basis_dim = 4)
  full <- with_tcrossprod(space$data)
  expect_length(full$Z.tcrossprod.list, 2)
  expect_equal(full$Z.tcrossprod.list[[1]],
               space$data$Z.list[[1]] %*% t(space$data$Z.list[[1]]))
  expect_true(all(full$Z.tcrossprod.list[[2]] == 0))
  expect_equal(dim(full$Z.tcrossprod.list[[2]]), c(25L, 25L))
})

test_that("bad input gives errors that name the argument and the fault", {
  d <- space_data()
  d_na <- d
  d_na$a[3] <- NA
  d_na$b[5] <- NA
  d_const <- d
  d_const$a <- 1
  cases <- list(
    list(quote(model_space(y ~ a + zz, d)), "`formula` uses unknown column.*'zz'"),
    list(quote(model_space(~ a, d)), "`formula` must be a two-sided formula"),
    list(quote(model_space(y ~ a * b, d, basis_dim = 5)), "`formula` has interactions"),
    list(quote(model_space(y ~ 1, d)), "`formula` has no covariates"),
    list(quote(model_space(y ~ a + b, d_na)), "`data` has missing values in column\\(s\\) 'a', 'b'"),
    list(quote(model_space(y ~ a, d[0, ])), "`data` has no rows"),
    list(quote(model_space(y ~ a, as.list(d))), "`data` must be a data frame"),
    list(quote(model_space(grp ~ a, d)), "has response 'grp', which must be a numeric"),
    list(quote(model_space(flag ~ a, d)), "has response 'flag', which must be a numeric"),
    list(quote(model_space(y ~ a, d, degrees = 1:3)), "`degrees` must start with 0, 1"),
    list(quote(model_space(y ~ a, d, degrees = c(0, 2, 3))), "`degrees` must start with 0, 1"),
    list(quote(model_space(y ~ a, d, degrees = c(0, 1, 3, 2))), "`degrees` must be strictly increasing"),
    list(quote(model_space(y ~ a, d, degrees = c(0, 1, 2.5))), "`degrees` must hold whole numbers"),
    list(quote(model_space(y ~ a, d, degrees = 0)), "`degrees` must be a numeric vector of at least two"),
    list(quote(model_space(y ~ a, d, degrees = 0:6, basis_dim = 5)), "`degrees` has largest degree 6, too large for basis_dim = 5"),
    list(quote(model_space(y ~ a, d, basis_dim = 1)), "`basis_dim` must be a single whole number >= 2"),
    list(quote(model_space(y ~ a, d, family = binomial())), "`formula` has response 'y' outside \\[0, 1\\]"),
    list(quote(model_space(y ~ a, d, family = gaussian(link = "log"))), "`formula` has response 'y' with values <= 0, outside the range of gaussian\\(link = \"log\"\\)"),
    list(quote(model_space(y ~ a, d, family = quasipoisson())), "`family` is quasipoisson\\(\\), which is not available"),
    list(quote(model_space(y ~ a + few, d, smooth = "few")), "`smooth` names 'few', which has only 4 distinct values"),
    list(quote(model_space(y ~ a + grp, d, smooth = "grp")), "`smooth` names 'grp', a factor"),
    list(quote(model_space(y ~ a, d, smooth = "b")), "`smooth` names unknown covariate\\(s\\) 'b'"),
    list(quote(model_space(y ~ a, d, g_prior = "zellner")), "`g_prior` must be \"hyper-g/n\" or \"hyper-g\""),
    list(quote(model_space(y ~ a, d, weights = rep(0, 40))), "`weights` must be a vector of positive"),
    list(quote(model_space(y ~ a, d, phi = 1)), "`phi` \\(a fixed dispersion\\) applies to generalised models only"),
    list(quote(model_space(y ~ a, d, offset = 1:3)), "`offset` must be a finite numeric vector of length"),
    list(quote(model_space(y ~ a, d_const)), "`data` has a constant covariate 'a'"),
    list(quote(model_space(y ~ a, d[1:2, ])), "`data` needs at least 3 rows")
  )
  for (cs in cases) {
    expect_error(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
  }
})

test_that("print shows the space", {
  d <- space_data()
  space <- model_space(y ~ a + few + grp, d, degrees = 0:3, basis_dim = 5)
  expect_snapshot(print(space))
  out <- capture.output(vis <- withVisible(print(space)))
  expect_false(vis$visible)
  expect_identical(vis$value, space)
})
