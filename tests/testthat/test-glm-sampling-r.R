# sample_posterior() on spaces of generalised models.

pima_space <- function() {
  model_space(type ~ glu + bmi + age, data = MASS::Pima.tr, family = binomial(),
              degrees = 0:3, basis_dim = 6)
}

test_that("a logistic posterior: exact number of draws, estimates, effect curves", {
  space <- pima_space()
  config <- c(glu = 1, bmi = 3, age = 0)
  set.seed(1)
  post <- sample_posterior(space, config, samples = 300, burnin = 50, step = 2)
  expect_s3_class(post, "quillmoor_posterior")
  expect_length(post$draws$intercept, 300)
  expect_identical(dim(post$draws$coefs), c(300L, 8L))
  expect_identical(colnames(post$draws$coefs),
                   c("glu", "bmi", paste0("bmi.s", 1:6)))
  expect_equal(post$draws$g, exp(post$draws$z))
  expect_identical(post$schedule$iterations, 650L)
  # The sampler integrates the exact z density at every node, the search
  # (by default) the corrected profile: a few thousandths apart.
  expect_lt(abs(unname(post$log_marg_lik["laplace"]) - log_marg_lik(space, config)), 0.01)
  expect_true(is.finite(post$log_marg_lik[["chib_se"]]))
  expect_true(post$acceptance > 0 && post$acceptance <= 1)
  expect_named(post$curves, c("glu", "bmi"))
  # The curve of bmi at the observed values is the linear and spline part of
  # the linear predictor of the data.
  x <- MASS::Pima.tr$bmi
  at_data <- quillmoor:::effect_draws(post, 2, x)
  direct <- post$draws$coefs[, c("bmi", paste0("bmi.s", 1:6))] %*%
    t(cbind(space$data$X[, 2], space$data$Z.list[[2]]))
  expect_equal(at_data, direct, tolerance = 1e-8, ignore_attr = TRUE)
})

test_that("linear logistic posterior means are close to glm()", {
  space <- pima_space()
  set.seed(2)
  post <- sample_posterior(space, c(glu = 1, bmi = 1, age = 0), samples = 3000, burnin = 200)
  fit <- glm(type ~ glu + bmi, data = MASS::Pima.tr, family = binomial())
  se <- sqrt(diag(vcov(fit)))[-1]
  expect_true(all(abs(colMeans(post$draws$coefs) - coef(fit)[-1]) < 0.5 * se))
})

test_that("schedules and extra arguments are checked", {
  space <- pima_space()
  expect_error(sample_posterior(space, c(1, 0, 0), samples = 10, chain_length = 11),
               "does not match `chain_length`")
  expect_error(sample_posterior(space, c(1, 0, 0), samples = 10, n_iwls = 0), "n_iwls")
  expect_error(sample_posterior(space, c(1, 0, 0), samples = 10, foo = 1), "foo")
  set.seed(3)
  a <- sample_posterior(space, c(1, 0, 0), samples = 20, n_iwls = 2)
  set.seed(3)
  b <- sample_posterior(space, c(1, 0, 0), samples = 20, n_iwls = 2)
  expect_identical(a$draws, b$draws)
})

test_that("a generalised posterior prints and summarises without an error variance", {
  space <- pima_space()
  set.seed(2)
  post <- sample_posterior(space, c(glu = 1, bmi = 2, age = 0), samples = 50,
                           curve_points = 5)
  printed <- utils::capture.output(print(post))
  expect_match(printed[2], "50 draws of a Metropolis-Hastings chain (", fixed = TRUE)
  expect_match(printed[2], "acceptance rate 0.")
  s <- summary(post)
  expect_identical(rownames(s$coefficients)[1:3], c("(Intercept)", "glu", "bmi"))
  expect_false("sigma2" %in% rownames(s$coefficients))
  expect_match(utils::capture.output(print(s))[2], "50 draws of a Metropolis-Hastings chain", fixed = TRUE)
  expect_error(sample_posterior(space, c(glu = 1, bmi = 2, age = 0), samples = 5,
                                curve_points = 2147483647), "`curve_points`.*at most 10,000")
})
