// The gateway the section uses: either form's answers, decoded before anything behind it reads
// them. An answer that does not fit is refused with the trainer's or the planner's sentence.
import { decodeOr, type Decoder } from '../../shell/decode/decode';
import {
  oxuBootstrap,
  oxuCardPage,
  oxuMutation,
  oxuProgress,
  oxuTrainQueue,
  plorimetBootstrap,
  plorimetDay,
  plorimetEvent,
  plorimetEvents,
} from './decoders';
import type { OxuCardQuery, OxuGateway } from './OxuGateway';
import { PLANNER_FALLBACK, TRAINER_FALLBACK, type OxuCardInput, type PlorimetDiary, type PlorimetEventInput, type PlorimetPlan } from './types';

export class DecodedOxuGateway implements OxuGateway {
  constructor(private readonly raw: OxuGateway) {}

  async #trainer<T>(decoder: Decoder<T>, answer: Promise<unknown>): Promise<T> {
    return decodeOr(decoder, await answer, TRAINER_FALLBACK);
  }
  async #planner<T>(decoder: Decoder<T>, answer: Promise<unknown>): Promise<T> {
    return decodeOr(decoder, await answer, PLANNER_FALLBACK);
  }

  bootstrap() {
    return this.#trainer(oxuBootstrap, this.raw.bootstrap());
  }
  listCards(options?: OxuCardQuery) {
    return this.#trainer(oxuCardPage, this.raw.listCards(options));
  }
  createCard(input: OxuCardInput) {
    return this.#trainer(oxuMutation, this.raw.createCard(input));
  }
  updateCard(id: string, input: OxuCardInput) {
    return this.#trainer(oxuMutation, this.raw.updateCard(id, input));
  }
  deleteCard(id: string) {
    return this.#trainer(oxuMutation, this.raw.deleteCard(id));
  }
  deleteCards(ids: string[]) {
    return this.#trainer(oxuMutation, this.raw.deleteCards(ids));
  }
  grade(id: string, action: string) {
    return this.#trainer(oxuMutation, this.raw.grade(id, action));
  }
  nextTrain() {
    return this.#trainer(oxuTrainQueue, this.raw.nextTrain());
  }
  progress() {
    return this.#trainer(oxuProgress, this.raw.progress());
  }
  plorimetBootstrap() {
    return this.#planner(plorimetBootstrap, this.raw.plorimetBootstrap());
  }
  plorimetDay(date: string) {
    return this.#planner(plorimetDay, this.raw.plorimetDay(date));
  }
  plorimetSavePlans(date: string, plans: PlorimetPlan[]) {
    return this.#planner(plorimetDay, this.raw.plorimetSavePlans(date, plans));
  }
  plorimetSaveDiary(date: string, diary: PlorimetDiary) {
    return this.#planner(plorimetDay, this.raw.plorimetSaveDiary(date, diary));
  }
  plorimetSaveDay(date: string, day: { diary: PlorimetDiary; plans: PlorimetPlan[] }) {
    return this.#planner(plorimetDay, this.raw.plorimetSaveDay(date, day));
  }
  plorimetListEvents(includePast?: boolean) {
    return this.#planner(plorimetEvents, this.raw.plorimetListEvents(includePast));
  }
  plorimetCreateEvent(input: PlorimetEventInput) {
    return this.#planner(plorimetEvent, this.raw.plorimetCreateEvent(input));
  }
  plorimetUpdateEvent(id: string, input: PlorimetEventInput) {
    return this.#planner(plorimetEvent, this.raw.plorimetUpdateEvent(id, input));
  }
  plorimetDeleteEvent(id: string) {
    return this.raw.plorimetDeleteEvent(id);
  }
}
