# quillmoor's main analysis: a normal additive model of R's airquality data and a
# logistic additive model of MASS::Pima.tr (at the end).
# log(Ozone) on Solar.R, Wind and Temp, each excluded, linear, or a penalised
# spline with 2, 3 or 4 degrees of freedom: 5^3 = 125 models. The whole space
# is searched exhaustively, then by the Markov chain, and the two best models
# are compared. Then the best model's posterior is sampled and the models
# holding 99% of the posterior mass are averaged. The inclusion-probability
# plot and the model-averaged effect curves go to PNG files in
# $QUILLMOOR_OUTPUT, or in quillmoor-output/ under the temporary directory.

lib <- Sys.getenv("QUILLMOOR_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
library(quillmoor)

covariates <- c("Solar.R", "Wind", "Temp")
aq <- airquality[complete.cases(airquality[c("Ozone", covariates)]), ]

space <- model_space(log(Ozone) ~ Solar.R + Wind + Temp, data = aq,
                     degrees = 0:4, basis_dim = 8)
print(space)

cat("\n== Exhaustive search ==\n")
exact <- search_exhaustive(space, model_prior = "dependent")
print(exact, n = 10)

cat("\nPosterior inclusion probabilities:\n")
print(inclusion_probs(exact), row.names = FALSE, digits = 4)

cat("\nMeta models (every spline counted as one 'smooth' term):\n")
meta <- aggregate_models(exact, cap = 2)
print(head(meta, 5), row.names = FALSE, digits = 4)

cat("\n== Stochastic search ==\n")
set.seed(20240611)
chain <- search_stochastic(space, model_prior = "dependent", chain_length = 5000,
                           n_cache = 200, n_models = 20)
print(chain, n = 5)

best_exact <- unlist(exact[1, covariates])
best_chain <- unlist(chain[1, covariates])
cat("\nBest model, exhaustive search: ", summary(exact)$best,
    sprintf(" (post %.4f)", exact$post[1]), "\n", sep = "")
cat("Best model, stochastic search: ", summary(chain)$best,
    sprintf(" (post %.4f over the cached models)", chain$post[1]), "\n", sep = "")
cat("The two searches agree on the best model: ",
    if (identical(best_exact, best_chain)) "yes" else "NO", "\n", sep = "")

# The system's temporary directory, not the session's tempdir(), which R
# deletes on exit.
out_dir <- Sys.getenv("QUILLMOOR_OUTPUT", file.path(dirname(tempdir()), "quillmoor-output"))
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
png_file <- file.path(out_dir, "airquality-inclusion.png")
grDevices::png(png_file, width = 800, height = 500)
plot(exact, main = "log(Ozone): posterior inclusion probabilities (exhaustive search)")
invisible(grDevices::dev.off())
cat("\nInclusion-probability plot written to ", normalizePath(png_file), "\n", sep = "")

cat("\n== Posterior of the best model ==\n")
set.seed(20240612)
best_post <- sample_posterior(space, exact[1, ], samples = 4000)
print(summary(best_post))

cat("\n== Model average over the models holding 99% of the posterior mass ==\n")
averaged <- average_models(exact, space, samples = 4000)
print(summary(averaged))
cat("\nPredicted log(Ozone) on a hot calm sunny day and a cool windy one:\n")
days <- data.frame(Solar.R = c(250, 100), Wind = c(5, 15), Temp = c(90, 65))
print(cbind(days, round(predict(averaged, days, interval = "prediction"), 3)),
      row.names = FALSE)

curves_file <- file.path(out_dir, "airquality-averaged-effects.png")
grDevices::png(curves_file, width = 1200, height = 450)
plot(averaged)
invisible(grDevices::dev.off())
cat("\nModel-averaged effect curves written to ", normalizePath(curves_file), "\n",
    sep = "")

# ---- A logistic additive model: diabetes among Pima women --------------------
# MASS::Pima.tr: diabetes (type) on the seven clinical covariates, each
# excluded, linear, or a penalised spline with 3 degrees of freedom:
# 3^7 = 2187 models, each marginal likelihood an integrated Laplace
# approximation. The exhaustive search runs on two local workers; a
# stochastic search with two chains on the same workers must find the same
# best model. The best model's posterior is then sampled by the
# Metropolis-Hastings chain, its log marginal likelihood estimated twice
# (Laplace and from the chain), and the models holding 99% of the posterior
# mass averaged; their effect curves go to a PNG file beside the others.

cat("\n\n== Logistic additive model of MASS::Pima.tr ==\n")
pima <- MASS::Pima.tr
pima_covariates <- c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")
workers <- 2L
pima_space <- model_space(type ~ npreg + glu + bp + skin + bmi + ped + age, data = pima,
                          family = binomial(), degrees = c(0, 1, 3), basis_dim = 6,
                          control = glm_options(verbose = FALSE))
print(pima_space)

cat("\n== Exhaustive search (", workers, " workers) ==\n", sep = "")
pima_time <- system.time(
  pima_exact <- search_exhaustive(pima_space, model_prior = "dependent", cluster = workers)
)
print(pima_exact, n = 10)
cat(sprintf("(%d models in %.1f s)\n", nrow(pima_exact), pima_time[["elapsed"]]))

cat("\nPosterior inclusion probabilities:\n")
print(inclusion_probs(pima_exact), row.names = FALSE, digits = 4)

cat("\n== Stochastic search (2 chains) ==\n")
set.seed(20240612)
pima_chain <- search_stochastic(pima_space, model_prior = "dependent", chain_length = 1500,
                                n_cache = 500, n_models = 50, chains = 2, cluster = workers)
print(pima_chain, n = 5)

best_exact <- unlist(pima_exact[1, pima_covariates])
best_chain <- unlist(pima_chain[1, pima_covariates])
cat("\nBest model, exhaustive search: ", summary(pima_exact)$best,
    sprintf(" (post %.4f)", pima_exact$post[1]), "\n", sep = "")
cat("Best model, stochastic search: ", summary(pima_chain)$best,
    sprintf(" (post %.4f over the cached models)", pima_chain$post[1]), "\n", sep = "")
cat("The two searches agree on the best model: ",
    if (identical(best_exact, best_chain)) "yes" else "NO", "\n", sep = "")

pima_png <- file.path(out_dir, "pima-inclusion.png")
grDevices::png(pima_png, width = 800, height = 500)
plot(pima_exact, main = "Diabetes (Pima.tr): posterior inclusion probabilities")
invisible(grDevices::dev.off())
cat("\nInclusion-probability plot written to ", normalizePath(pima_png), "\n", sep = "")

cat("\n== Posterior of the best logistic model ==\n")
set.seed(20240613)
pima_best <- sample_posterior(pima_space, pima_exact[1, ], samples = 2000, burnin = 200)
print(summary(pima_best))
lml <- pima_best$log_marg_lik
cat("\nLog marginal likelihood of the best model, two estimates:\n")
print(data.frame(laplace = lml[["laplace"]], chib_jeliazkov = lml[["chib"]],
                 se = lml[["chib_se"]], acceptance = pima_best$acceptance),
      row.names = FALSE, digits = 6)
cat(sprintf("The two estimates differ by %.3f, %.1f standard errors\n",
            lml[["chib"]] - lml[["laplace"]],
            abs(lml[["chib"]] - lml[["laplace"]]) / lml[["chib_se"]]))

cat("\n== Model average over the logistic models holding 99% of the posterior mass ==\n")
pima_avg <- average_models(pima_exact, pima_space, samples = 2000, burnin = 100)
print(summary(pima_avg))
cat("\nPredicted probability of diabetes for two women:\n")
women <- data.frame(npreg = c(1, 6), glu = c(95, 160), bp = 70, skin = 29,
                    bmi = c(24, 36), ped = c(0.3, 0.8), age = c(25, 50))
print(cbind(women, round(predict(pima_avg, women, type = "response",
                                 interval = "credible"), 3)), row.names = FALSE)

pima_curves <- file.path(out_dir, "pima-averaged-effects.png")
grDevices::png(pima_curves, width = 1200, height = 800)
plot(pima_avg)
invisible(grDevices::dev.off())
cat("\nModel-averaged effect curves (log odds) written to ", normalizePath(pima_curves),
    "\n", sep = "")
