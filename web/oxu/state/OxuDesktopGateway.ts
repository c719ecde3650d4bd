import { shellInvoke, type InvokeFunction } from '../../shell/gateways/invoke';
import type { OxuCardQuery, OxuGateway } from './OxuGateway';
import type { OxuCardInput, PlorimetDiary, PlorimetEventInput, PlorimetPlan } from './types';

/** The trainer and planner through the shell's commands, which relay to the account service. */
export class OxuDesktopGateway implements OxuGateway {
  constructor(private readonly invoke: InvokeFunction = shellInvoke) {}

  bootstrap() {
    return this.invoke<never>('oxu_bootstrap');
  }
  listCards({ limit = 50, offset = 0, q = '', theme = '' }: OxuCardQuery = {}) {
    return this.invoke<never>('oxu_cards', { limit, offset, q, theme });
  }
  createCard(input: OxuCardInput) {
    return this.invoke<never>('oxu_create_card', { input: { ...input } });
  }
  updateCard(cardId: string, input: OxuCardInput) {
    return this.invoke<never>('oxu_update_card', { cardId, input: { ...input } });
  }
  deleteCard(cardId: string) {
    return this.invoke<never>('oxu_delete_card', { cardId });
  }
  deleteCards(cardIds: string[]) {
    return this.invoke<never>('oxu_delete_cards', { cardIds: [...cardIds] });
  }
  grade(cardId: string, action: string) {
    return this.invoke<never>('oxu_grade', { action, cardId });
  }
  nextTrain() {
    return this.invoke<never>('oxu_train_next');
  }
  progress() {
    return this.invoke<never>('oxu_progress');
  }
  plorimetBootstrap() {
    return this.invoke<never>('oxu_plorimet_bootstrap');
  }
  plorimetDay(date: string) {
    return this.invoke<never>('oxu_plorimet_day', { date });
  }
  plorimetSavePlans(date: string, plans: PlorimetPlan[]) {
    return this.invoke<never>('oxu_plorimet_save_plans', { date, plans: plans });
  }
  plorimetSaveDiary(date: string, diary: PlorimetDiary) {
    return this.invoke<never>('oxu_plorimet_save_diary', { date, diary: diary });
  }
  plorimetSaveDay(date: string, day: { diary: PlorimetDiary; plans: PlorimetPlan[] }) {
    return this.invoke<never>('oxu_plorimet_save_day', { input: { date, diary: day.diary, plans: day.plans } });
  }
  plorimetListEvents(includePast = false) {
    return this.invoke<never>('oxu_plorimet_events', { includePast });
  }
  plorimetCreateEvent(input: PlorimetEventInput) {
    return this.invoke<never>('oxu_plorimet_create_event', { input: { ...input } });
  }
  plorimetUpdateEvent(eventId: string, input: PlorimetEventInput) {
    return this.invoke<never>('oxu_plorimet_update_event', { eventId, input: { ...input } });
  }
  async plorimetDeleteEvent(eventId: string) {
    await this.invoke('oxu_plorimet_delete_event', { eventId });
  }
}
