# Labels, print, summary and plot of models tables.

methods_table <- function() {
  fake_space <- list(covariates = c("Wind", "Temp", "Solar.R"),
                     data = list(continuous = c(TRUE, TRUE, FALSE)), degrees = 0:4)
  configs <- rbind(c(0, 3, 1), c(1, 2, 0), c(2, 4, 1), c(0, 0, 0), c(4, 1, 1))
  post <- c(0.4, 0.3, 0.2, 0.06, 0.04)
  new_models_table(configs,
                   list(logMargLik = c(-10.5, -10.8, -11.2, -12.3, -12.9),
                        logPrior = rep(-2, 5), post = post,
                        R2 = c(0.61, 0.55, 0.63, 0, 0.6)),
                   fake_space, list(search = "exhaustive", model_prior = "dependent",
                                    logNormConst = -8.1))
}

test_that("model labels", {
  covs <- c("a", "b", "c")
  cases <- list(
    list(c(0, 0, 0), "(intercept only)"),
    list(c(1, 0, 0), "a(lin)"),
    list(c(0, 3, 1), "b(s3) + c(lin)"),
    list(c(2.5, 1, 4), "a(s2.5) + b(lin) + c(s4)")
  )
  for (cs in cases) expect_identical(model_label(cs[[1]], covs), cs[[2]])
  expect_identical(model_labels(methods_table())[1:2], c("Temp(s3) + Solar.R(lin)",
                                                        "Wind(lin) + Temp(s2)"))
})

test_that("print shows the best models with labels", {
  models <- methods_table()
  expect_snapshot(print(models))
  expect_snapshot(print(models, n = 2))
  out <- capture.output(vis <- withVisible(print(models, n = 3)))
  expect_false(vis$visible)
  expect_identical(vis$value, models)
  expect_length(grep("(s|lin)\\)", out), 3)
  expect_match(out[length(out)], "2 more models")
  expect_error(print(models, n = 0), "`n` must be a single whole number >= 1")
})

test_that("summary reports the best model and inclusion probabilities", {
  s <- summary(methods_table())
  expect_identical(s$best, "Temp(s3) + Solar.R(lin)")
  expect_equal(s$best_post, 0.4)
  expect_equal(s$inclusion$included, c(0.54, 0.94, 0.64))
  expect_equal(s$inclusion$smooth, c(0.24, 0.9, 0))
  expect_snapshot(print(s))
})

test_that("plot draws the inclusion probabilities", {
  models <- methods_table()
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  incl <- plot(models)
  expect_equal(incl, inclusion_probs(models))
})
