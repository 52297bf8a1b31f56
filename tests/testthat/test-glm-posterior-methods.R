# Summaries, plots, predictions, coefficients and fitted values of posterior
# samples and model averages of generalised (logistic) models.

glm_methods_space <- function(offset = NULL) {
  model_space(type ~ glu + bmi + age, data = MASS::Pima.tr, family = binomial(),
              degrees = c(0, 1, 3), basis_dim = 5, offset = offset)
}

glm_methods_post <- function(space = glm_methods_space(), seed = 1, samples = 300) {
  set.seed(seed)
  sample_posterior(space, c(glu = 1, bmi = 3, age = 0), samples = samples, burnin = 50)
}

test_that("print and summary of a logistic posterior show the chain and both estimates", {
  post <- glm_methods_post()
  expect_output(print(post), "300 draws of a Metropolis-Hastings chain")
  expect_output(print(post), "acceptance rate")
  s <- summary(post)
  expect_s3_class(s, "summary.quillmoor_posterior")
  expect_identical(rownames(s$coefficients),
                   c("(Intercept)", "glu", "bmi", "g", "shrinkage"))
  expect_false("sigma2" %in% rownames(s$coefficients))
  expect_equal(s$acceptance, post$acceptance)
  expect_equal(s$log_marg_lik, post$log_marg_lik)
  # The table's means and sds are those of the draws.
  expect_equal(unname(s$coefficients["glu", "mean"]), mean(post$draws$coefs[, "glu"]))
  expect_equal(unname(s$coefficients["(Intercept)", "sd"]), sd(post$draws$intercept))
  expect_equal(unname(s$coefficients["shrinkage", "mean"]),
               mean(post$draws$g / (1 + post$draws$g)))
  out <- capture.output(print(s))
  lml <- grep("log marginal likelihood", out, value = TRUE)
  expect_length(lml, 1)
  expect_match(lml, "Laplace .*chain .*\\(se ")
  expect_match(lml, format(round(post$log_marg_lik[["laplace"]], 4)), fixed = TRUE)
  expect_true(any(grepl("acceptance rate", out)))
  expect_identical(rownames(s$curves), c("glu", "bmi"))
})

test_that("the standard error is reported as missing below 40 draws", {
  post <- glm_methods_post(samples = 20)
  expect_true(is.na(post$log_marg_lik[["chib_se"]]))
  expect_output(print(summary(post)), "se NA: too few draws")
})

test_that("plot of a logistic posterior draws one panel per included covariate", {
  post <- glm_methods_post()
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  curves <- plot(post)
  expect_named(curves, c("glu", "bmi"))
  expect_equal(curves$glu$mean, colMeans(post$curves$glu$draws))
  expect_true(all(curves$bmi$lower <= curves$bmi$mean & curves$bmi$mean <= curves$bmi$upper))
})

test_that("coef() gives the posterior means of the draws", {
  post <- glm_methods_post()
  cf <- coef(post)
  expect_identical(names(cf), c("(Intercept)", "glu", "bmi", paste0("bmi.s", 1:5)))
  expect_equal(unname(cf), unname(c(mean(post$draws$intercept), colMeans(post$draws$coefs))))
})

test_that("logistic predictions: link by hand, response through plogis", {
  space <- glm_methods_space()
  set.seed(4)
  post <- sample_posterior(space, c(glu = 1, bmi = 1, age = 0), samples = 400)
  new <- data.frame(glu = c(80, 120, 190), bmi = c(22, 33, 45), age = 30)
  # The linear predictor of each draw, by hand from the centred covariates.
  eta <- outer(post$draws$intercept, rep(1, 3)) +
    outer(post$draws$coefs[, "glu"], new$glu - space$centres[["glu"]]) +
    outer(post$draws$coefs[, "bmi"], new$bmi - space$centres[["bmi"]])
  link <- predict(post, new, interval = "credible")
  expect_equal(unname(link[, "fit"]), colMeans(eta))
  q <- apply(eta, 2, quantile, c(0.025, 0.975), names = FALSE)
  expect_equal(unname(link[, "lwr"]), q[1, ])
  expect_equal(unname(link[, "upr"]), q[2, ])
  expect_equal(predict(post, new), link[, "fit"])

  resp <- predict(post, new, type = "response", interval = "credible")
  expect_true(all(resp > 0 & resp < 1))
  # The fit is the posterior mean of the probability; the interval ends are
  # plogis of those of the linear predictor.
  expect_equal(unname(resp[, "fit"]), colMeans(plogis(eta)))
  expect_equal(resp[, c("lwr", "upr")], plogis(link[, c("lwr", "upr")]))
  expect_true(all(resp[, "lwr"] < resp[, "fit"] & resp[, "fit"] < resp[, "upr"]))
  # Close to plogis of the link prediction (they differ only by the curvature
  # of plogis over the posterior spread).
  expect_equal(unname(resp[, "fit"]), plogis(unname(link[, "fit"])), tolerance = 0.02)
  # lm()'s "confidence" is the credible interval of the mean.
  expect_equal(predict(post, new, type = "response", interval = "confidence"), resp)
  # A new binary outcome: its interval holds values of the response, and
  # contains the credible interval of the mean.
  set.seed(5)
  pred <- predict(post, new, type = "response", interval = "prediction")
  expect_equal(pred[, "fit"], resp[, "fit"])
  expect_true(all(pred[, c("lwr", "upr")] %in% c(0, 1)))
  expect_true(all(pred[, "lwr"] <= resp[, "lwr"] & pred[, "upr"] >= resp[, "upr"]))
  expect_error(predict(post, new, interval = "prediction"), "`type` must be \"response\"")
})

test_that("fitted() equals the prediction at the data of the space", {
  post <- glm_methods_post()
  pima <- MASS::Pima.tr
  expect_equal(fitted(post), predict(post, pima), tolerance = 1e-10, ignore_attr = TRUE)
  expect_equal(fitted(post, type = "response"), predict(post, pima, type = "response"),
               tolerance = 1e-10, ignore_attr = TRUE)
  expect_true(all(fitted(post, type = "response") > 0 & fitted(post, type = "response") < 1))
  # Posterior mean fit close to glm() on the same terms for a linear model.
  set.seed(6)
  lin <- sample_posterior(glm_methods_space(), c(glu = 1, bmi = 1, age = 0), samples = 2000,
                          burnin = 100)
  ref <- glm(type ~ glu + bmi, data = pima, family = binomial())
  expect_lt(max(abs(fitted(lin, type = "response") - fitted(ref))), 0.03)
})

test_that("an offset shifts the linear predictor and must come with newdata", {
  off <- rep(0.5, nrow(MASS::Pima.tr))
  space <- glm_methods_space(offset = off)
  post <- glm_methods_post(space)
  new <- MASS::Pima.tr[1:4, ]
  expect_error(predict(post, new), "offset")
  p1 <- predict(post, new, offset = 0.5)
  p2 <- predict(post, new, offset = c(0, 1, 2, 3))
  expect_equal(unname(p2 - p1), c(0, 1, 2, 3) - 0.5)
  expect_equal(fitted(post)[1:4], p1, tolerance = 1e-10, ignore_attr = TRUE)
  expect_equal(unname(predict(post, new, offset = 0.5, type = "response")),
               colMeans(plogis(quillmoor:::lp_draws(post, new)$lp + 0.5)))
})

test_that("bad newdata is an error naming what is wrong", {
  post <- glm_methods_post()
  good <- data.frame(glu = 100, bmi = 30, age = 40)
  cases <- list(
    list(newdata = list(glu = 100, bmi = 30), msg = "must be a data frame"),
    list(newdata = good["glu"], msg = "lacks the column.*'bmi'"),
    list(newdata = transform(good, glu = "100"), msg = "'glu' of class character"),
    list(newdata = transform(good, bmi = NA_real_), msg = "missing values in covariate 'bmi'"),
    list(newdata = transform(good, bmi = Inf), msg = "non-finite values in covariate 'bmi'"),
    list(newdata = transform(good, bmi = 90), msg = "values of 'bmi' outside")
  )
  for (case in cases) {
    expect_error(predict(post, case$newdata), case$msg)
    expect_error(predict(post, case$newdata, type = "response"), case$msg)
  }
  expect_error(predict(post, good, type = "probability"), "`type` must be one of")
  expect_error(predict(post, good, interval = "wide"), "`interval` must be one of")
})

test_that("a factor covariate of a logistic model: levels checked, indicators used", {
  pima <- MASS::Pima.tr
  pima$older <- factor(ifelse(pima$age > 30, "yes", "no"))
  space <- model_space(type ~ glu + older, data = pima, family = binomial(),
                       degrees = c(0, 1, 3), basis_dim = 5)
  set.seed(8)
  post <- sample_posterior(space, c(glu = 1, older = 1), samples = 200)
  expect_error(predict(post, data.frame(glu = 100, older = "maybe")),
               "level.*'maybe'.*not seen")
  expect_error(predict(post, data.frame(glu = 100, older = 1)), "built with a factor")
  p <- predict(post, data.frame(glu = 100, older = c("no", "yes")))
  d <- post$draws
  eta_no <- d$intercept + d$coefs[, "glu"] * (100 - space$centres[["glu"]]) +
    d$coefs[, "older.yes"] * (0 - space$centres[["older.yes"]])
  expect_equal(unname(p[1]), mean(eta_no))
})

# ---- Model averages of logistic models ----------------------------------------

glm_methods_models <- function(space) {
  utils::capture.output(models <- without_grid_warning(search_exhaustive(space)))
  models
}

test_that("a logistic average with one model holding all the mass equals that model", {
  space <- glm_methods_space()
  models <- glm_methods_models(space)
  best <- unlist(models[1, space$covariates])
  set.seed(21)
  single <- sample_posterior(space, best, samples = 250, burnin = 30)
  one_mass <- models
  one_mass$post <- c(1, rep(0, nrow(one_mass) - 1))
  new <- MASS::Pima.tr[1:6, ]
  for (avg_args in list(list(models = models, top = 1),
                        list(models = one_mass, top = 4))) {
    set.seed(21)
    avg <- do.call(average_models, c(avg_args, list(space = space, samples = 250,
                                                    burnin = 30)))
    expect_s3_class(avg, "quillmoor_average")
    expect_equal(avg$models$draws[1], 250L)
    expect_equal(names(avg$curves), names(single$curves))
    for (v in names(single$curves)) {
      expect_equal(avg$curves[[v]]$draws, single$curves[[v]]$draws, tolerance = 1e-10)
    }
    expect_equal(avg$models$acceptance[1], single$acceptance)
    expect_equal(avg$models$chib[1], single$log_marg_lik[["chib"]])
    expect_equal(coef(avg), coef(single), tolerance = 1e-10)
    expect_equal(fitted(avg, type = "response"), fitted(single, type = "response"),
                 tolerance = 1e-10)
    expect_equal(predict(avg, new, type = "response", interval = "credible"),
                 predict(single, new, type = "response", interval = "credible"),
                 tolerance = 1e-10)
  }
})

test_that("a logistic average follows the models' probabilities and has the methods", {
  space <- glm_methods_space()
  models <- glm_methods_models(space)
  top <- 4
  set.seed(22)
  avg <- average_models(models, space, top = top, samples = 600, burnin = 20,
                        curve_points = 21)
  post <- models$post[seq_len(top)]
  expect_equal(avg$models$weight, post / sum(post))
  expect_equal(sum(avg$models$draws), 600)
  drawn <- avg$models$draws > 0
  expect_equal(vapply(avg$components, `[[`, 1, "samples"), avg$models$draws[drawn])
  expect_true(all(avg$models$acceptance[drawn] > 0 & avg$models$acceptance[drawn] <= 1))
  # The sampler's exact z density at every node against the search's
  # corrected profile: a few thousandths apart.
  expect_lt(max(abs(avg$models$laplace[drawn] -
                    vapply(which(drawn), function(k) {
                      log_marg_lik(space, unlist(avg$models[k, space$covariates]))
                    }, 1))), 0.01)
  # A covariate's averaged draws are 0 in the models without it.
  for (v in names(avg$curves)) {
    rows <- rep(avg$models[[v]][drawn] > 0, avg$models$draws[drawn])
    expect_true(all(avg$curves[[v]]$draws[!rows, ] == 0))
  }
  s <- summary(avg)
  expect_true(all(c("acceptance", "laplace", "chib", "chib_se") %in% names(s$models)))
  expect_output(print(s), "Model average of 4 models")
  expect_output(print(avg), "600 draws")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_named(plot(avg), names(avg$curves))
  p <- predict(avg, MASS::Pima.tr[1:5, ], type = "response", interval = "credible")
  expect_true(all(p > 0 & p < 1))
  expect_equal(unname(p[, "fit"]),
               colMeans(plogis(quillmoor:::lp_draws(avg, MASS::Pima.tr[1:5, ])$lp)))
  expect_error(average_models(models, space, top = 2, samples = 10, foo = 1), "foo")
  expect_error(average_models(models, space, top = 2, samples = 10, step = 0), "step")
})

test_that("normal averages take no chain options", {
  dat <- data.frame(x = 1:30, y = rnorm(30))
  space <- model_space(y ~ x, dat, degrees = 0:1)
  utils::capture.output(models <- without_grid_warning(search_exhaustive(space)))
  expect_error(average_models(models, space, burnin = 10), "burnin")
})
